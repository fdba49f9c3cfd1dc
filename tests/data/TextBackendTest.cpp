#include "runtime/data/Deserializer.h"
#include "runtime/data/Deserializer_TextBackend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using tarnel::data::Deserializer;
using tarnel::data::Deserializer_TextBackend;
using tarnel::data::DeserializerBase;

// Reads the tokens named by `script` (b bool, i int32, u uint64, f float, s string) through
// the abstract reader and prints what came out, "|"-separated; an exception ends the output
// with "!" and its message.
std::string ReadScript(const std::string& text, const std::string& script)
{
    std::istringstream stream(text);
    Deserializer<Deserializer_TextBackend> concrete(stream);
    DeserializerBase& reader = concrete;
    std::string out;
    try {
        for (char op : script) {
            if (!out.empty()) {
                out += '|';
            }
            switch (op) {
            case 'b': {
                bool v = false;
                reader.ReadBool(v);
                out += v ? "true" : "false";
                break;
            }
            case 'i': {
                std::int32_t v = 0;
                reader.ReadInt32(v);
                out += std::to_string(v);
                break;
            }
            case 'u': {
                std::uint64_t v = 0;
                reader.ReadUInt64(v);
                out += std::to_string(v);
                break;
            }
            case 'f': {
                float v = 0;
                reader.ReadFloat(v);
                out += fmt::format("{}", v);
                break;
            }
            case 's': {
                std::string v = "stale";
                reader.ReadString(v);
                out += "<" + v + ">";
                break;
            }
            }
        }
    } catch (const std::runtime_error& e) {
        out += std::string("!") + e.what();
    }
    return out;
}

struct TokenCase {
    const char* what;
    std::string text;
    std::string script;
    std::string expected;
};

// Names the case in test listings.
void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << c.what;
}

const std::string kOpenMsg = "!Deserializer_TextBackend: expected '\"' to open string";

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Reads)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(ReadScript(c.text, c.script), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    TextBackend, TokenTable,
    testing::Values(
        TokenCase{"booleans", "true\nfalse\n", "bb", "true|false"},
        TokenCase{"capitalised True", "True\n", "b",
                  "!Deserializer_TextBackend: expected 'true' or 'false', got 'True'"},
        TokenCase{"digit 1", "1\n", "b", "!Deserializer_TextBackend: expected 'true' or 'false', got '1'"},
        TokenCase{"word yes", "yes\n", "b", "!Deserializer_TextBackend: expected 'true' or 'false', got 'yes'"},
        TokenCase{"boolean last in stream", "false\ntrue", "bb", "false|true"},
        TokenCase{"empty string", "\"\"\n", "s", "<>"},
        TokenCase{"escapes", "\"a\\\"b\\\\c\\nd\"\n", "s", "<a\"b\\c\nd>"},
        TokenCase{"raw line feed and tab kept", "\"a\nb\tc\"\n", "s", "<a\nb\tc>"},
        TokenCase{"unknown escape", "\"ab\\tc\"\n", "s", "!Deserializer_TextBackend: unknown escape sequence '\\t'"},
        TokenCase{"unterminated string", "\"abc", "s", "!Deserializer_TextBackend: unexpected EOF inside string"},
        TokenCase{"backslash at end of stream", "\"abc\\", "s",
                  "!Deserializer_TextBackend: unexpected EOF inside string"},
        TokenCase{"two separators before a string", "5 \n\"x\"\n", "is", "5|" + kOpenMsg},
        TokenCase{"carriage return line ends", "\"a\"\r\n\"b\"\r\n", "ss", "<a>|" + kOpenMsg},
        TokenCase{"string one separator after a number", "7\n\"x\"\n12\n", "isi", "7|<x>|12"},
        TokenCase{"number at end of stream", "42", "i", "42"}, TokenCase{"float at end of stream", "2.5", "f", "2.5"},
        TokenCase{"negative int and exponent float", "-17\n1.5e3\n-0.25\n", "iff", "-17|1500|-0.25"},
        TokenCase{"all-ones id", "18446744073709551615\n18446744073709551614\n", "uu",
                  "18446744073709551615|18446744073709551614"},
        TokenCase{"word where a number stands", "abc\ntrue\n", "ib",
                  "0|!Deserializer_TextBackend: expected 'true' or 'false', got ''"},
        TokenCase{"failed number fails the next string", "x\n\"s\"\n", "fs", "0|" + kOpenMsg},
        TokenCase{"string at end of stream", "\"end\"", "s", "<end>"}, TokenCase{"missing token", "", "s", kOpenMsg}));

// A decimal comma, as a process locale may carry it.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(TextBackend, NumbersUseClassicLocaleWhateverTheStreamAndProcessUse)
{
    const std::locale comma(std::locale::classic(), new CommaDecimal);
    const std::locale previousGlobal = std::locale::global(comma);
    {
        std::istringstream stream("1.5\n1234\n0.1\n");
        stream.imbue(comma);
        float a = 0;
        float c = 0;
        std::int32_t b = 0;
        {
            Deserializer_TextBackend backend(stream);
            backend.ReadFloat(a);
            backend.ReadInt32(b);
            backend.ReadFloat(c);
        }
        EXPECT_EQ(a, 1.5f);
        EXPECT_EQ(b, 1234);
        EXPECT_EQ(c, 0.1f);
        // The stream gets its own locale back.
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(stream.getloc()).decimal_point(), ',');
    }
    std::locale::global(previousGlobal);
}

} // namespace
