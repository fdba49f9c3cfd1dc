#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

namespace orv::fuzz {

MemoryFile::MemoryFile(std::span<const std::byte> bytes) : m_Descriptor(memfd_create("fuzz-input", MFD_CLOEXEC))
{
    if (m_Descriptor < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_Descriptor, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
}

MemoryFile::~MemoryFile()
{
    ::close(m_Descriptor);
}

} // namespace orv::fuzz
