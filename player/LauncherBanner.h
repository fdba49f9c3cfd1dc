#pragma once

#include <cstddef>

// The launcher's banner, a PNG with transparency, embedded at build time from
// player/banner/launcher_banner.png.
extern const unsigned char kLauncherBannerPng[];
extern const std::size_t kLauncherBannerPngSize;
