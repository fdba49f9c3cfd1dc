#include "runtime/data/Deserializer_TextBackend.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace tarnel::data {

namespace {

constexpr const char* kComponent = "Deserializer_TextBackend: ";

[[noreturn]] void Fail(const std::string& message)
{
    throw std::runtime_error(kComponent + message);
}

// White space as the classic locale classifies it.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number scanned from the text: its value, the characters it took, and whether it is valid.
template <typename T>
struct Scanned {
    T value = 0;
    std::size_t length = 0;
    bool ok = false;
};

// An optional sign and a run of decimal digits. Out of range reads the nearest limit and
// fails; a minus sign on an unsigned number wraps, as stream extraction does.
template <typename T>
Scanned<T> ScanInteger(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        ++i;
    }
    // The digits as a 64-bit magnitude, marking one too large for it, in one pass: nineteen
    // digits always fit, the checks start after them.
    const std::size_t digits = i;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (i - digits < 19) {
            magnitude = magnitude * 10 + digit;
        } else {
            overflow |= __builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude);
            overflow |= __builtin_add_overflow(magnitude, digit, &magnitude);
        }
    }
    Scanned<T> out{.value = 0, .length = i, .ok = false};
    if (i == digits) {
        return out;
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (overflow) {
            out.value = std::numeric_limits<T>::max();
            return out;
        }
        out.value = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        const auto limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
                                    : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        if (overflow || magnitude > limit) {
            out.value = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
            return out;
        }
        out.value = negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude)) : static_cast<T>(magnitude);
    }
    out.ok = true;
    return out;
}

// The characters stream extraction takes for a floating-point number: an optional sign,
// digits with at most one decimal point, then (after at least one digit) one exponent mark
// with an optional sign and digits.
std::size_t FloatTokenLength(std::string_view text)
{
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        ++i;
    }
    bool mantissa = false;
    bool point = false;
    bool exponent = false;
    while (i < text.size()) {
        const char c = text[i];
        if (IsDigit(c)) {
            mantissa = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
            exponent = true;
            if (i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+')) {
                ++i;
            }
        } else {
            break;
        }
        ++i;
    }
    return i;
}

// Beyond the float range: the C library's conversion in the "C" locale tells an overflow
// (the largest finite value, failed) from an underflow (a tiny or zero value, accepted).
Scanned<float> ConvertOutOfRange(std::string_view token)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(token);
    const float value = strtof_l(text.c_str(), nullptr, classic);
    if (value == std::numeric_limits<float>::infinity() || value == -std::numeric_limits<float>::infinity()) {
        return {.value = value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(),
                .length = token.size(),
                .ok = false};
    }
    return {.value = value, .length = token.size(), .ok = true};
}

Scanned<float> ScanFloat(std::string_view text)
{
    const std::size_t length = FloatTokenLength(text);
    std::string_view token = text.substr(0, length);
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1); // from_chars takes no plus sign
    }
    float value = 0.0f;
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    if (error == std::errc::result_out_of_range && stop == end) {
        Scanned<float> out = ConvertOutOfRange(token);
        out.length = length;
        return out;
    }
    if (error != std::errc() || stop != end) {
        return {.value = 0.0f, .length = length, .ok = false};
    }
    return {.value = value, .length = length, .ok = true};
}

} // namespace

Deserializer_TextBackend::Deserializer_TextBackend(std::string_view text) : m_Text(text)
{}

Deserializer_TextBackend::Deserializer_TextBackend(std::istream& stream) : m_Stream(&stream)
{
    std::streambuf* buffer = stream.rdbuf();
    if (!stream.good() || buffer == nullptr) {
        m_Failed = true;
        return;
    }
    m_StreamStart = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    char chunk[4096];
    for (std::streamsize got = 0; (got = buffer->sgetn(chunk, sizeof(chunk))) > 0;) {
        m_Owned.append(chunk, static_cast<std::size_t>(got));
    }
    m_Text = m_Owned;
}

Deserializer_TextBackend::~Deserializer_TextBackend()
{
    if (m_Stream == nullptr || m_Stream->rdbuf() == nullptr) {
        return;
    }
    if (m_StreamStart != std::istream::pos_type(-1)) {
        m_Stream->rdbuf()->pubseekpos(m_StreamStart + static_cast<std::streamoff>(m_Pos), std::ios::in);
    }
    if (m_Failed) {
        m_Stream->setstate(std::ios::failbit);
    }
}

std::uint64_t Deserializer_TextBackend::RemainingBytes() const
{
    return m_Failed ? 0 : m_Text.size() - m_Pos;
}

bool Deserializer_TextBackend::m_SkipSpace()
{
    // A read after a failure fails in turn; so does one that finds only white space left.
    if (m_Failed) {
        return false;
    }
    while (m_Pos < m_Text.size() && IsSpace(m_Text[m_Pos])) {
        ++m_Pos;
    }
    m_Failed = m_Pos == m_Text.size();
    return !m_Failed;
}

void Deserializer_TextBackend::m_DiscardSeparator()
{
    // Exactly one character follows every token, whatever it is. A token that ends the text
    // has none; that is not an error for the token just read.
    if (m_Pos < m_Text.size()) {
        ++m_Pos;
    }
}

template <typename T>
void Deserializer_TextBackend::m_ReadNumber(T& value)
{
    // Nothing to read leaves the target as it was; a malformed number sets it to 0 (or the
    // nearest limit) and fails.
    if (!m_SkipSpace()) {
        return;
    }
    const std::string_view rest = m_Text.substr(m_Pos);
    Scanned<T> scanned;
    if constexpr (std::is_floating_point_v<T>) {
        scanned = ScanFloat(rest);
    } else {
        scanned = ScanInteger<T>(rest);
    }
    m_Pos += scanned.length;
    value = scanned.value;
    if (!scanned.ok) {
        m_Failed = true;
        return;
    }
    m_DiscardSeparator();
}

void Deserializer_TextBackend::ReadInt32(std::int32_t& value)
{
    m_ReadNumber(value);
}
void Deserializer_TextBackend::ReadUInt64(std::uint64_t& value)
{
    m_ReadNumber(value);
}
void Deserializer_TextBackend::ReadFloat(float& value)
{
    m_ReadNumber(value);
}

void Deserializer_TextBackend::ReadBool(bool& value)
{
    std::string_view word;
    if (m_SkipSpace()) {
        const std::size_t start = m_Pos;
        while (m_Pos < m_Text.size() && !IsSpace(m_Text[m_Pos])) {
            ++m_Pos;
        }
        word = m_Text.substr(start, m_Pos - start);
        m_DiscardSeparator();
    }
    if (word == "true") {
        value = true;
    } else if (word == "false") {
        value = false;
    } else {
        Fail("expected 'true' or 'false', got '" + std::string(word) + "'");
    }
}

void Deserializer_TextBackend::ReadString(std::string& value)
{
    if (m_Failed || m_Pos == m_Text.size() || m_Text[m_Pos++] != '"') {
        Fail("expected '\"' to open string");
    }
    value.clear();
    for (;;) {
        // The run up to the next quote or backslash goes in at once.
        std::size_t stop = m_Pos;
        while (stop < m_Text.size() && m_Text[stop] != '"' && m_Text[stop] != '\\') {
            ++stop;
        }
        value.append(m_Text.data() + m_Pos, stop - m_Pos);
        m_Pos = stop;
        if (m_Pos == m_Text.size()) {
            Fail("unexpected EOF inside string");
        }
        if (m_Text[m_Pos++] == '"') {
            m_DiscardSeparator();
            return;
        }
        if (m_Pos == m_Text.size()) {
            Fail("unexpected EOF inside string");
        }
        switch (const char esc = m_Text[m_Pos++]) {
        case '"':
            value.push_back('"');
            break;
        case '\\':
            value.push_back('\\');
            break;
        case 'n':
            value.push_back('\n');
            break;
        default:
            Fail(std::string("unknown escape sequence '\\") + esc + "'");
        }
    }
}

} // namespace tarnel::data
