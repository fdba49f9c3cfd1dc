#pragma once

namespace orv::platform {
class Platform;
}
namespace orv::assets {
class AssetManager;
}
namespace orv::gpu {
class Device;
}

// Puts "/standalone_splash.png" on screen, stretched over the whole window with its alpha
// dropped, as one presented frame, and waits until the GPU is idle. Everything it makes is
// released before it returns, except the image, which stays in the asset manager's cache.
// Failures (a missing shader module or image) leave as the failing component's exception.
void RenderSplash(orv::platform::Platform& platform, orv::assets::AssetManager& assets, orv::gpu::Device& device);
