#include "player/Standalone.h"

#include "engine/core/Log.h"

// Stand-in until playback lands: it only reports what the launcher chose.
void RunDemoStandalone(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen)
{
    orv::Log("Player", "{} at {}x{}{} (playback not built yet)", executablePath, width, height,
             fullscreen ? ", fullscreen" : ", windowed");
}
