#include "runtime/data/Deserializer_TextBackend.h"

#include <limits>
#include <stdexcept>

namespace tarnel::data {

namespace {

constexpr const char* kComponent = "Deserializer_TextBackend: ";

[[noreturn]] void Fail(const std::string& message)
{
    throw std::runtime_error(kComponent + message);
}

} // namespace

Deserializer_TextBackend::Deserializer_TextBackend(std::istream& stream)
    : m_Stream(stream), m_PreviousLocale(stream.imbue(std::locale::classic()))
{
    // Measured on the buffer, so the stream's state flags stay as they are. A stream that
    // cannot seek reads all the same; its size is just unknown.
    if (std::streambuf* buffer = m_Stream.rdbuf()) {
        const auto start = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
        if (start != std::streampos(-1)) {
            m_End = buffer->pubseekoff(0, std::ios::end, std::ios::in);
            buffer->pubseekpos(start, std::ios::in);
        }
    }
}

std::uint64_t Deserializer_TextBackend::RemainingBytes()
{
    if (m_End == std::istream::pos_type(-1)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    if (!m_Stream) {
        return 0;
    }
    const auto at = m_Stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    if (at == std::streampos(-1) || at > m_End) {
        return 0;
    }
    return static_cast<std::uint64_t>(m_End - at);
}

Deserializer_TextBackend::~Deserializer_TextBackend()
{
    m_Stream.imbue(m_PreviousLocale);
}

void Deserializer_TextBackend::DiscardSeparator()
{
    // Exactly one character follows every token, whatever it is. A token that ends the
    // stream has none; that is not an error for the token just read.
    if (m_Stream.good()) {
        m_Stream.get();
    }
}

template <typename T>
void Deserializer_TextBackend::ReadNumber(T& value)
{
    // A malformed number leaves the stream failed and the target 0; later reads then fail
    // in turn (the next boolean or string reports it).
    m_Stream >> value;
    DiscardSeparator();
}

void Deserializer_TextBackend::ReadInt32(std::int32_t& value)
{
    ReadNumber(value);
}
void Deserializer_TextBackend::ReadUInt64(std::uint64_t& value)
{
    ReadNumber(value);
}
void Deserializer_TextBackend::ReadFloat(float& value)
{
    ReadNumber(value);
}

void Deserializer_TextBackend::ReadBool(bool& value)
{
    std::string word;
    m_Stream >> word;
    DiscardSeparator();
    if (word == "true") {
        value = true;
    } else if (word == "false") {
        value = false;
    } else {
        Fail("expected 'true' or 'false', got '" + word + "'");
    }
}

void Deserializer_TextBackend::ReadString(std::string& value)
{
    using Traits = std::istream::traits_type;
    if (m_Stream.get() != Traits::to_int_type('"')) {
        Fail("expected '\"' to open string");
    }
    value.clear();
    for (;;) {
        const auto c = m_Stream.get();
        if (Traits::eq_int_type(c, Traits::eof())) {
            Fail("unexpected EOF inside string");
        }
        const char ch = Traits::to_char_type(c);
        if (ch == '"') {
            DiscardSeparator();
            return;
        }
        if (ch != '\\') {
            value.push_back(ch);
            continue;
        }
        const auto e = m_Stream.get();
        if (Traits::eq_int_type(e, Traits::eof())) {
            Fail("unexpected EOF inside string");
        }
        switch (const char esc = Traits::to_char_type(e)) {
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
