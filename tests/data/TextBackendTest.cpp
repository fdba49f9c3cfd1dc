/*
 * Checks how Deserializer_TextBackend reads newline-separated tokens from a stream or a string
 * view. A table of scripted cases drives reads of each kind through the abstract DeserializerBase
 * and compares the printed values and error messages. A second test compares every number read
 * with classic-locale stream extraction, including the string read after it, so the characters
 * consumed must match as well. The last tests check where the underlying stream is left once the
 * backend is gone, its fail state after a failed read, and that numbers ignore both the stream's
 * and the global locale while the stream keeps its own.
 */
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
#include <string_view>
#include <type_traits>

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
    // The backend is wrapped in Deserializer and used only through a DeserializerBase reference,
    // so every read goes through the abstract reader interface rather than the backend's own
    // methods.
    DeserializerBase& reader = concrete;
    std::string out;
    try {
        for (char op : script) {
            // The separator is added before the read runs, so a throwing read still leaves it:
            // script "is" on "5 \n..." prints "5|" and then the error text.
            if (!out.empty()) {
                out += '|';
            }
            // A script character with no case adds only the separator.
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
                // Starting from "stale" shows that the read replaces the target rather than
                // appending to it: the empty-string row must print "<>", not "<stale>".
                std::string v = "stale";
                reader.ReadString(v);
                out += "<" + v + ">";
                break;
            }
            }
        }
    } catch (const std::runtime_error& e) {
        // Only std::runtime_error is caught, and its message follows "!" after whatever was
        // printed so far; any other exception leaves ReadScript.
        out += std::string("!") + e.what();
    }
    return out;
}

// One table row: a label for listings, the input text, the script of reads and the exact output
// ReadScript must give.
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

// Carries ReadScript's "!" prefix so rows can append it after their "|" separator.
const std::string kOpenMsg = "!Deserializer_TextBackend: expected '\"' to open string";

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Reads)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(ReadScript(c.text, c.script), c.expected) << c.what;
}

// A string read takes exactly one separator character after the previous token and then needs a
// quote: "5 \n" leaves the '\n' and "\r\n" leaves the '\n', so both fail, and an empty input fails
// the same way. After a failed number the stream stays failed, so the next bool sees an empty
// token and the next string finds no quote.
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

// Numbers read exactly as the standard stream extraction reads them in the classic locale: the
// same value (0 or the nearest limit on failure), and the same characters taken and the same
// failure, which the string read after the number shows ("!" when it fails).
template <typename T>
std::string ReadWithStream(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value{};
    // Extraction skips leading whitespace and stops at the first character it can't use, so an
    // integer read of "12abc" gives 12 and leaves 'a' next.
    stream >> value;
    // good() is false once extraction reached the end or failed; only otherwise is one character
    // taken as the separator, as the backend takes one after a number.
    if (stream.good()) {
        stream.get(); // the separator
    }
    std::string next = "!";
    // A failed or exhausted stream returns EOF here and leaves "!"; otherwise the string runs to
    // the next quote, which is enough because the tails used hold no escapes.
    if (stream.get() == '"') {
        std::getline(stream, next, '"');
    }
    return fmt::format("{} {}", value, next);
}

template <typename T>
std::string ReadWithBackend(const std::string& text)
{
    // Built from a string_view rather than a stream, so this constructor is covered alongside the
    // stream one used by ReadScript.
    Deserializer_TextBackend backend{std::string_view(text)};
    T value{};
    // if constexpr picks the read at compile time; every type other than float and int32 goes to
    // ReadUInt64, which covers the three types this test uses.
    if constexpr (std::is_same_v<T, float>) {
        backend.ReadFloat(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        backend.ReadInt32(value);
    } else {
        backend.ReadUInt64(value);
    }
    std::string next;
    // The string read after the number shows where the number stopped: it succeeds only if one
    // separator was taken and a quote follows, with "!" marking failure as in ReadWithStream.
    try {
        backend.ReadString(next);
    } catch (const std::runtime_error&) {
        next = "!";
    }
    return fmt::format("{} {}", value, next);
}

TEST(TextBackend, NumbersMatchStreamExtraction)
{
    // Signs, leading zeros, trailing letters, partial exponents, hex and word forms, a comma,
    // values at and just past each type's limits, tiny floats, every kind of leading whitespace
    // and empty input; each is read as all three types.
    const char* const numbers[] = {"0",
                                   "7",
                                   "-0",
                                   "+12",
                                   "-17",
                                   "007",
                                   "12abc",
                                   "1.5",
                                   "-.5",
                                   "+.5",
                                   "5.",
                                   ".",
                                   "-",
                                   "+",
                                   "--1",
                                   "+-1",
                                   "1e5",
                                   "1E-3",
                                   "1e+2",
                                   "1e",
                                   "1e+",
                                   "2.5e3.5",
                                   "1.5.3",
                                   "e5",
                                   ".e5",
                                   "0x1p3",
                                   "inf",
                                   "nan",
                                   "1,5",
                                   "3.4028235e38",
                                   "3.5e38",
                                   "-1e39",
                                   "1e-40",
                                   "1e-50",
                                   "-1e-50",
                                   "123456789012",
                                   "2147483647",
                                   "2147483648",
                                   "-2147483648",
                                   "-2147483649",
                                   "99999999999999999999",
                                   "18446744073709551615",
                                   "18446744073709551616",
                                   "-1",
                                   "-18446744073709551615",
                                   "-18446744073709551616",
                                   "0.1",
                                   "16777217",
                                   "1.17549435e-38",
                                   "  \n\t 42",
                                   "\v\f\r9",
                                   "",
                                   "   ",
                                   "abc"};
    for (const char* number : numbers) {
        // Each number is tried at the end of input, before a newline and before a space, with a
        // quoted string after the separator, so end-of-input handling and separator use are both
        // compared.
        for (const std::string& tail : {std::string(""), std::string("\n\"next\""), std::string(" \"n\"")}) {
            const std::string text = number + tail;
            EXPECT_EQ(ReadWithBackend<float>(text), ReadWithStream<float>(text)) << "float from '" << text << "'";
            EXPECT_EQ(ReadWithBackend<std::int32_t>(text), ReadWithStream<std::int32_t>(text))
                << "int from '" << text << "'";
            EXPECT_EQ(ReadWithBackend<std::uint64_t>(text), ReadWithStream<std::uint64_t>(text))
                << "uint64 from '" << text << "'";
        }
    }
}

TEST(TextBackend, StreamIsLeftAfterTheTokensTakenAndFailedWhenAReadFailed)
{
    std::istringstream stream("12\n\"a\"\nrest of it");
    {
        Deserializer_TextBackend backend(stream);
        std::int32_t number = 0;
        std::string text;
        backend.ReadInt32(number);
        backend.ReadString(text);
        // "12\n" and the quoted "a" with its newline make 7 bytes, each read taking its trailing
        // newline, which leaves the 10 bytes of "rest of it".
        EXPECT_EQ(backend.RemainingBytes(), 10u);
    }
    // The backend has been destroyed by here, and the stream continues right after the bytes it
    // took.
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, "rest of it");

    std::istringstream bad("x 1");
    {
        Deserializer_TextBackend backend(bad);
        float value = 1.0f;
        // A word where a float stands sets the value to 0 and leaves no bytes to read; once the
        // backend is gone the stream is in the fail state.
        backend.ReadFloat(value);
        EXPECT_EQ(value, 0.0f);
        EXPECT_EQ(backend.RemainingBytes(), 0u);
    }
    EXPECT_TRUE(bad.fail());
}

// A decimal comma, as a process locale may carry it.
struct CommaDecimal : std::numpunct<char> {
    // Decimal ',' with '.' grouping digits in threes, so a reader using this facet would read
    // "1.5" and "1234" differently from the classic locale.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(TextBackend, NumbersUseClassicLocaleWhateverTheStreamAndProcessUse)
{
    // The locale takes ownership of the facet; both the global locale and the stream get the comma
    // form, and the previous global is put back after the block.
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
        // Read after the backend is gone: the values are the classic-locale ones even though the
        // stream and the process both use the comma locale.
        EXPECT_EQ(a, 1.5f);
        EXPECT_EQ(b, 1234);
        EXPECT_EQ(c, 0.1f);
        // The stream gets its own locale back.
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(stream.getloc()).decimal_point(), ',');
    }
    std::locale::global(previousGlobal);
}

} // namespace
