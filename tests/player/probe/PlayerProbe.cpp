// The player without its launcher, for process-level tests and measurements:
//   tarnel_player_probe ARCHIVE WIDTH HEIGHT
// plays the production in ARCHIVE (a file with a ZIP archive at its end, or a plain .zip) in
// a window of WIDTH x HEIGHT, in the same process wrapper as the real executable.

#include "player/ProcessEntry.h"
#include "player/Standalone.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    return RunPlayerProcess([&] {
        RunDemoStandalone(argv[1], width, height, false);
        return 0;
    });
}
