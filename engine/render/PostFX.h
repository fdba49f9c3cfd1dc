#pragma once

// The interface every post effect implements. The chain stores effects as PostFXBase and
// calls ExecuteUntyped with the bytes of the parameter record queued with each use; PostFX<P>
// turns those bytes back into the effect's own record and calls its typed Execute.

#include <cstring>
#include <type_traits>
#include <vector>

namespace orv::gpu {
class CommandEncoder;
class Image;
} // namespace orv::gpu

namespace orv::render {

class PostFXBase {
public:
    virtual ~PostFXBase() = default;

    // Records one use of the effect: reads `input`, writes `output`. `extra` holds the
    // renderer's "zbuffer" (0) and "motion_vectors" (1); `params` points to a byte copy of the
    // effect's parameter record.
    virtual void ExecuteUntyped(const gpu::CommandEncoder& encoder, gpu::Image& input, gpu::Image& output,
                                const std::vector<gpu::Image*>& extra, const void* params) = 0;

protected:
    PostFXBase() = default;
    PostFXBase(const PostFXBase&) = delete;
    PostFXBase& operator=(const PostFXBase&) = delete;
};

// Base of an effect whose parameters are a `P` record. Each effect implements Execute (which
// opens its own debug label, transitions `input` to SHADER_READ_ONLY and `output` to GENERAL
// and leaves them so) and a constructor taking the device.
template <typename P>
class PostFX : public PostFXBase {
public:
    static_assert(std::is_trivially_copyable_v<P>, "post-effect parameters travel as a byte copy");
    using Params = P;

    void ExecuteUntyped(const gpu::CommandEncoder& encoder, gpu::Image& input, gpu::Image& output,
                        const std::vector<gpu::Image*>& extra, const void* params) final
    {
        // The queued bytes carry no alignment promise: copy them into a record of our own.
        P record;
        std::memcpy(static_cast<void*>(&record), params, sizeof(P));
        Execute(encoder, input, output, extra, record);
    }

    virtual void Execute(const gpu::CommandEncoder& encoder, gpu::Image& input, gpu::Image& output,
                         const std::vector<gpu::Image*>& extra, const P& params) = 0;
};

} // namespace orv::render
