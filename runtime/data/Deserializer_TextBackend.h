#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace tarnel::data {

// Pulls tokens out of project-file text: one separator character after every token, strings
// in double quotes with \" \\ and \n escapes, booleans as the words true and false. Numbers
// read as the standard stream extraction reads them in the classic "C" locale, whatever locale
// the process has: leading white space skipped, an optional sign, a malformed number reads 0
// and fails every later read (the next boolean or string reports it), an out-of-range number
// reads the nearest limit and fails likewise.
//
// Made over text, the text is not owned and must outlive the backend. Made over a stream, the
// backend reads the stream's remaining characters at once; on destruction the stream is put
// back just after the last character the tokens took (when it can seek), and is left failed
// when a read failed.
class Deserializer_TextBackend {
public:
    explicit Deserializer_TextBackend(std::string_view text);
    explicit Deserializer_TextBackend(std::istream& stream);
    ~Deserializer_TextBackend();

    Deserializer_TextBackend(const Deserializer_TextBackend&) = delete;
    Deserializer_TextBackend& operator=(const Deserializer_TextBackend&) = delete;

    void ReadBool(bool& value);
    void ReadInt32(std::int32_t& value);
    void ReadUInt64(std::uint64_t& value);
    void ReadFloat(float& value);
    void ReadString(std::string& value);

    // Characters left to read (0 once a read failed).
    std::uint64_t RemainingBytes() const;

private:
    template <typename T>
    void m_ReadNumber(T& value);
    bool m_SkipSpace();
    void m_DiscardSeparator();

    std::istream* m_Stream = nullptr;
    std::istream::pos_type m_StreamStart = -1;
    std::string m_Owned;
    std::string_view m_Text;
    std::size_t m_Pos = 0;
    bool m_Failed = false;
};

} // namespace tarnel::data
