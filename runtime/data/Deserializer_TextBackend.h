#pragma once

#include <cstdint>
#include <istream>
#include <locale>
#include <string>

namespace tarnel::data {

// Pulls tokens out of a text stream: one separator character after every token, strings
// in double quotes with \" \\ and \n escapes, booleans as the words true and false.
//
// The stream is not owned and must outlive the backend. While the backend lives, the
// stream reads numbers in the classic "C" locale, whatever locale the process or the
// stream had; the stream's previous locale is put back on destruction.
class Deserializer_TextBackend {
public:
    explicit Deserializer_TextBackend(std::istream& stream);
    ~Deserializer_TextBackend();

    Deserializer_TextBackend(const Deserializer_TextBackend&) = delete;
    Deserializer_TextBackend& operator=(const Deserializer_TextBackend&) = delete;

    void ReadBool(bool& value);
    void ReadInt32(std::int32_t& value);
    void ReadUInt64(std::uint64_t& value);
    void ReadFloat(float& value);
    void ReadString(std::string& value);

    // Characters left in the stream (0 once it failed); the largest value when the stream
    // cannot tell its size.
    std::uint64_t RemainingBytes();

private:
    template <typename T>
    void ReadNumber(T& value);
    void DiscardSeparator();

    std::istream& m_Stream;
    std::locale m_PreviousLocale;
    std::istream::pos_type m_End = -1;
};

} // namespace tarnel::data
