/*
 * Measures a zip-backed file provider over one archive that is written once and shared: opening
 * the archive, finding one name among 5,000, and opening a large deflated entry and a small stored
 * one. Opening and lookup each have a floor beside them, a hand walk of the mapped central
 * directory and a standard hash map over the same names, showing the least work each task takes.
 * The archive follows 1 MiB of other bytes, so any reader has to locate it from the end of the
 * file.
 */
#include "engine/platform/ZipProvider.h"

#include "platform/TestFiles.h"
#include "platform/ZipWriter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

using orv::platform::VfsProviderDesc;
using orv::platform::test::Junk;
using orv::platform::test::TempDir;
using orv::platform::test::ZipEntrySpec;
using orv::platform::test::ZipWriter;

// 4 << 20 bytes is 4 MiB, so the 16 large entries hold 64 MiB before deflating.
constexpr std::size_t kLargeEntry = 4u << 20;
constexpr int kLargeEntries = 16;
constexpr int kSmallEntries = 5000;

// Data that deflates about as well as meshes and images do (roughly 2:1).
std::string Payload(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // This is a linear congruential step. Odd bytes keep only the top 4 bits of the state,
        // giving 16 possible values, while even bytes keep the top 8 bits.
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>((i & 1) ? (seed >> 28) : (seed >> 24));
    }
    return bytes;
}

// One archive shared by the benchmarks: 16 deflated 4 MiB entries and 5000 small stored
// ones, appended to 1 MiB of executable-like bytes.
struct Fixture {
    TempDir dir;
    std::filesystem::path file;
    std::size_t fileSize = 0;

    Fixture()
    {
        std::vector<ZipEntrySpec> entries;
        for (int i = 0; i < kLargeEntries; ++i) {
            entries.push_back({.name = "meshes/large" + std::to_string(i) + ".bin",
                               .data = Payload(kLargeEntry, static_cast<std::uint32_t>(i)),
                               .deflate = true});
        }
        for (int i = 0; i < kSmallEntries; ++i) {
            entries.push_back({.name = "shaders/module" + std::to_string(i) + ".spv", .data = "small"});
        }
        const std::string bytes = Junk(1u << 20) + ZipWriter::Build(entries);
        fileSize = bytes.size();
        file = dir.Write("player", bytes);
    }

    // The fixture is built on the first call and kept for the whole process, so every benchmark
    // reads the same file and only the first pays for writing it.
    static Fixture& Get()
    {
        static Fixture fixture;
        return fixture;
    }
};

void BM_LoadArchive(benchmark::State& state)
{
    Fixture& fixture = Fixture::Get();
    for (auto _ : state) {
        VfsProviderDesc zip = orv::platform::vfs::MakeZipProvider(fixture.file);
        // Each iteration builds a provider from scratch and asks one question, so most of the time
        // goes to opening the archive; bytes processed count the whole file per iteration.
        benchmark::DoNotOptimize(zip.exists("shaders"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.fileSize));
}
BENCHMARK(BM_LoadArchive)->Unit(benchmark::kMillisecond);

std::uint16_t Read16(const unsigned char* at)
{
    // Reads little-endian values byte by byte, so neither alignment nor host byte order matters.
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t Read32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(Read16(at)) | static_cast<std::uint32_t>(Read16(at + 2)) << 16;
}

// The floor of opening: mapping the same file and walking its central directory once, as
// any reader must to know its entries, each name hashed eight bytes at a time; nothing is
// checked or kept.
void BM_MapArchiveFloor(benchmark::State& state)
{
    Fixture& fixture = Fixture::Get();
    for (auto _ : state) {
        const int descriptor = ::open(fixture.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        ::fstat(descriptor, &status);
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        ::close(descriptor);
        const auto* bytes = static_cast<const unsigned char*>(mapped);
        // The end record is 22 bytes long when it has no comment; offset 10 holds the entry count
        // and offset 12 the directory's size.
        const unsigned char* endRecord = bytes + size - 22; // written without a comment
        const std::uint16_t count = Read16(endRecord + 10);
        // Stepping back from the end record by the directory's size, instead of using the stored
        // offset, finds the directory even with 1 MiB in front of the archive.
        const unsigned char* record = endRecord - Read32(endRecord + 12);
        std::uint64_t hash = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            // In each central directory record, the name length is at offset 28, the extra and
            // comment lengths at 30 and 32, and the name itself at 46.
            const std::uint16_t nameLength = Read16(record + 28);
            const unsigned char* name = record + 46;
            for (std::size_t at = 0; at < nameLength; at += 8) {
                std::uint64_t word = 0;
                // A name's last word copies only its remaining bytes and leaves the rest zero, so
                // a 22-byte name hashes words of 8, 8 and 6 bytes.
                std::memcpy(&word, name + at, std::min<std::size_t>(8, nameLength - at));
                hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            }
            record = name + nameLength + Read16(record + 30) + Read16(record + 32);
        }
        benchmark::DoNotOptimize(hash);
        ::munmap(mapped, size);
    }
}
BENCHMARK(BM_MapArchiveFloor)->Unit(benchmark::kMillisecond);

// Entry lookup among 5000 names through the provider (exists stops at the entry found),
// exact and in another case.
void BM_LookupEntry(benchmark::State& state)
{
    const VfsProviderDesc zip = orv::platform::vfs::MakeZipProvider(Fixture::Get().file);
    // A nonzero argument asks for the exact name, zero for the same name in a different case.
    const std::string name = state.range(0) != 0 ? "shaders/module4321.spv" : "Shaders/Module4321.SPV";
    for (auto _ : state) {
        benchmark::DoNotOptimize(zip.exists(name));
    }
}
BENCHMARK(BM_LookupEntry)->Arg(1)->Arg(0);

// The floor of lookup: a standard hash map over the same names, exact case only.
void BM_LookupMinimalHashFloor(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < kSmallEntries; ++i) {
        names.push_back("shaders/module" + std::to_string(i) + ".spv");
    }
    // Keys are views into names, which outlives the table.
    std::unordered_map<std::string_view, int> table;
    for (int i = 0; i < kSmallEntries; ++i) {
        table.emplace(names[static_cast<std::size_t>(i)], i);
    }
    const std::string name = "shaders/module4321.spv";
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(name) != table.end());
    }
}
BENCHMARK(BM_LookupMinimalHashFloor);

void BM_OpenDeflatedEntry(benchmark::State& state)
{
    const VfsProviderDesc zip = orv::platform::vfs::MakeZipProvider(Fixture::Get().file);
    for (auto _ : state) {
        auto file = zip.open("meshes/large7.bin");
        benchmark::DoNotOptimize(file->size());
    }
    // Counts the entry's 4 MiB inflated size, not its stored size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeEntry));
}
BENCHMARK(BM_OpenDeflatedEntry)->Unit(benchmark::kMillisecond);

void BM_OpenSmallEntryAmongMany(benchmark::State& state)
{
    const VfsProviderDesc zip = orv::platform::vfs::MakeZipProvider(Fixture::Get().file);
    const bool exactCase = state.range(0) != 0;
    const std::string name = exactCase ? "shaders/module4321.spv" : "Shaders/Module4321.SPV";
    for (auto _ : state) {
        auto file = zip.open(name);
        benchmark::DoNotOptimize(file->size());
    }
}
BENCHMARK(BM_OpenSmallEntryAmongMany)->Arg(1)->Arg(0);

} // namespace
