#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {
class Vfs;
}

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class ComputeEncoder;
class Device;
class TransferEncoder;
} // namespace orv::gpu

namespace orv::render {

class Mesh;

// The skeleton and animations of a skinned mesh. Each frame the renderer samples an animation
// into joint matrices (Animate) and deforms the mesh's streams on the GPU, then rebuilds its
// ray-tracing structures from the result (Apply). The compute pipeline is shared by all skins:
// the player makes it once (Initialize) and destroys it at shutdown (Shutdown).
//
// A skin poses its mesh once per frame: the renderer skins each skinned mesh at most once per
// frame, with the animation of its first submitted instance. Apply swaps the current and
// previous skinned positions, so a second Apply in one frame would lose the previous positions
// of the motion vectors, and a second Animate would overwrite the first pose's joint upload.
class Skin {
public:
    static constexpr std::uint32_t kBindPose = 0xFFFFFFFFu;
    static constexpr std::uint64_t kJointMatrixSize = 64;
    static constexpr std::string_view kShaderPath = "/shaders/apply_skinning.slang.spv";
    static constexpr std::string_view kEntryPoint = "cs_main";
    static constexpr std::uint32_t kWorkgroupSize = 64;

    enum EPath : std::uint32_t { kTranslation = 0, kRotation = 1, kScale = 2 };
    enum EInterpolation : std::uint32_t { kStep = 0, kLinear = 1, kCubicSpline = 2 };

    // A joint: its index is the joint index of the mesh's joint stream.
    struct Node {
        std::string name;
        std::int32_t parent = -1; // negative for a root
        glm::mat4 inverseBind{1.0f};
        glm::vec3 translation{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 scale{1.0f};
        glm::mat4 global{1.0f}; // computed by Animate
    };

    struct Channel {
        std::uint32_t node = 0;
        std::uint32_t path = kTranslation;
        std::vector<float> times; // ascending, seconds
        // One per key: x, y, z for translation and scale; the quaternion in glm::quat memory
        // order (x, y, z, w) for rotation. Cubic-spline keys keep their value only, not their
        // tangents.
        std::vector<glm::vec4> values;
        std::uint32_t interpolation = kLinear;
    };

    struct Animation {
        std::string name;
        float duration = 0.0f; // the largest last key time over its channels
        std::vector<Channel> channels;
    };

    // Throws std::invalid_argument when a parent index is out of range or the parents form a
    // cycle, or a channel names a node that does not exist or has no keys, fewer values than
    // keys or an unknown path or interpolation. Nodes may come in any order: they are
    // evaluated parents first without being renumbered.
    Skin(std::vector<Node> nodes, std::vector<Animation> animations);
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // The joint-matrix buffer: node count x 64 bytes, storage, persistent staging, named
    // `name`. Animate needs it.
    void CreateJointBuffer(gpu::Device& device, const std::string& name);

    // The process-wide skinning pipeline from the module at kShaderPath of `vfs`. A missing
    // or unreadable file throws the file system's std::bad_expected_access; module and
    // pipeline failures propagate. Replaces any earlier pipeline.
    static void Initialize(platform::Vfs& vfs, gpu::Device& device);
    // Destroys the pipeline; call once the device is idle.
    static void Shutdown();
    static bool IsInitialized();

    // This frame's joint matrices for `time` seconds into animation `animation` (kBindPose:
    // identity for every joint, node transforms untouched), recorded as an upload into the
    // joint buffer. Throws std::out_of_range for another index past the animations.
    void Animate(const gpu::TransferEncoder& encoder, float time, std::uint32_t animation);
    // Records the deformation of `mesh`'s streams into its skinned slots and the rebuild of its
    // acceleration structures. The positions written by the previous call become the
    // previous skinned positions. Throws std::logic_error before Initialize.
    void Apply(gpu::Device& device, const gpu::CommandEncoder& encoder, Mesh& mesh);
    // Apply for several distinct meshes, each with its own skin: one barrier before all their
    // deformations (one compute pass), then their stream barriers and their structure rebuilds.
    static void ApplyAll(gpu::Device& device, const gpu::CommandEncoder& encoder, std::span<Mesh* const> meshes);

    // The CPU half of Animate: poses the nodes and returns one joint matrix per node
    // (global x inverse bind), or identities for kBindPose.
    std::vector<glm::mat4> ComputeJointMatrices(float time, std::uint32_t animation);
    // The value of `channel` at `time` seconds (already wrapped into the animation).
    static glm::vec4 Sample(const Channel& channel, float time);
    // The index of the first animation called `name`, or kBindPose.
    std::uint32_t FindAnimation(std::string_view name) const;

    const std::vector<Node>& GetNodes() const { return m_Nodes; }
    const std::vector<Animation>& GetAnimations() const { return m_Animations; }
    // Node indices with every parent before its children.
    const std::vector<std::uint32_t>& GetEvaluationOrder() const { return m_Order; }
    const gpu::Buffer* GetJointBuffer() const { return m_JointMatrices.get(); }

private:
    void m_CheckChannels() const;
    // Poses the nodes and writes one joint matrix per node into `matrices`.
    void m_WriteJointMatrices(float time, std::uint32_t animation, glm::mat4* matrices);
    // Apply in steps (Skinning.cpp): whether there is anything to deform; the stream swap and
    // the skinned streams; one mesh's dispatch; all of it for a list of meshes.
    bool m_CanDeform(const Mesh& mesh) const;
    bool m_Prepare(gpu::Device& device, Mesh& mesh) const;
    void m_Dispatch(const gpu::ComputeEncoder& compute, const Mesh& mesh) const;
    template <typename SkinOf>
    static void m_ApplyAll(gpu::Device& device, const gpu::CommandEncoder& encoder, std::span<Mesh* const> meshes,
                           SkinOf skinOf);
    void m_BuildEvaluationOrder();

    std::vector<Node> m_Nodes;
    std::vector<Animation> m_Animations;
    std::unique_ptr<gpu::Buffer> m_JointMatrices;
    std::vector<std::uint32_t> m_Order;
};

// The process-wide skinning pipeline for the lifetime of this object: Skin::Initialize on
// construction, Skin::Shutdown on destruction (after the device has become idle, before it
// goes). The player holds one between its asset manager and its renderer.
class SkinningScope {
public:
    SkinningScope(platform::Vfs& vfs, gpu::Device& device) { Skin::Initialize(vfs, device); }
    ~SkinningScope() { Skin::Shutdown(); }
    SkinningScope(const SkinningScope&) = delete;
    SkinningScope& operator=(const SkinningScope&) = delete;
};

} // namespace orv::render
