#pragma once

#include <cstdint>

// Plays the production in the archive appended to executablePath (UTF-8) in a window of
// width x height, fullscreen on the primary monitor when asked. Runs on the main thread
// and returns when playback ends; failures leave as exceptions.
void RunDemoStandalone(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen);
