/*
 * Validates a skeleton and its animations, then poses it into joint matrices. The constructor
 * checks the parent links and channels and builds m_Order, the node indices sorted by depth, so a
 * parent's global transform is ready before its children read it. m_WriteJointMatrices samples
 * each channel into the node transforms, composes the global transforms in that order and writes
 * global times inverse bind for each node. ComputeJointMatrices returns these matrices on the CPU.
 * Animate writes them into the joint buffer's staging memory and commits the upload. Sampled
 * values persist in the nodes, so joints that an animation does not drive keep their last pose.
 */
#include "engine/render/Skin.h"

#include "engine/gpu/Buffer.h"
#include "engine/render/Mesh.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace orv::render {

namespace {

glm::quat s_ToQuat(const glm::vec4& v)
{
    // glm::quat's constructor takes w first, while the stored vec4 keeps x, y, z, w. These two
    // helpers convert between the two orders.
    return glm::quat(v.w, v.x, v.y, v.z);
}

glm::vec4 s_FromQuat(const glm::quat& q)
{
    return glm::vec4(q.x, q.y, q.z, q.w);
}

// The time inside an animation of `duration` seconds: wraps around, negative times too.
float s_Wrap(float time, float duration)
{
    // A non-positive or NaN duration, or a non-finite time, gives 0. For example, time -1 with
    // duration 4 gives floor(-0.25) = -1, so t = -1 + 4 = 3. The clamp catches rounding that lands
    // just outside the range.
    if (!(duration > 0.0f) || !std::isfinite(time)) {
        return 0.0f;
    }
    const float t = time - std::floor(time / duration) * duration;
    return std::clamp(t, 0.0f, duration);
}

} // namespace

Skin::Skin(std::vector<Node> nodes, std::vector<Animation> animations)
    : m_Nodes(std::move(nodes)), m_Animations(std::move(animations))
{
    m_BuildEvaluationOrder();
    m_CheckChannels();
}

Skin::~Skin() = default;

void Skin::m_BuildEvaluationOrder()
{
    // Depth of every node below its root; a parent chain longer than the node count is a cycle.
    const std::size_t count = m_Nodes.size();
    std::vector<std::size_t> depth(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t parent = m_Nodes[i].parent;
        // steps counts the node's ancestors, which is its depth.
        std::size_t steps = 0;
        while (parent >= 0) {
            if (static_cast<std::size_t>(parent) >= count) {
                throw std::invalid_argument(
                    fmt::format("Skin: joint {} has parent {} of {} joints", i, m_Nodes[i].parent, count));
            }
            // A valid chain has at most count - 1 ancestors, so going past count steps proves a
            // loop. For example, a node that is its own parent would otherwise loop forever.
            if (++steps > count) {
                throw std::invalid_argument(fmt::format("Skin: the parents of joint {} form a cycle", i));
            }
            parent = m_Nodes[static_cast<std::size_t>(parent)].parent;
        }
        depth[i] = steps;
    }
    m_Order.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_Order[i] = static_cast<std::uint32_t>(i);
    }
    // A stable sort by depth keeps nodes of equal depth in index order. A parent always has a
    // smaller depth than its child, so the parent comes first.
    std::stable_sort(m_Order.begin(), m_Order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
}

void Skin::m_CheckChannels() const
{
    for (const Animation& animation : m_Animations) {
        for (const Channel& channel : animation.channels) {
            // These checks let Sample index the last value and prev/next without bounds checks.
            // They also let the posing code use channel.node unchecked.
            if (channel.node >= m_Nodes.size() || channel.path > kScale || channel.interpolation > kCubicSpline ||
                channel.times.empty() || channel.values.size() < channel.times.size()) {
                throw std::invalid_argument(fmt::format(
                    "Skin: animation '{}' has a channel of joint {} with {} keys and {} values that cannot be played",
                    animation.name, channel.node, channel.times.size(), channel.values.size()));
            }
        }
    }
}

void Skin::CreateJointBuffer(gpu::Device& device, const std::string& name)
{
    // The buffer is sized for at least one matrix, so a skin without joints still gets a non-empty
    // buffer.
    const std::uint64_t size = std::max<std::uint64_t>(m_Nodes.size(), 1) * kJointMatrixSize;
    m_JointMatrices = std::make_unique<gpu::Buffer>(device, gpu::BufferDesc{
                                                                .usage = gpu::EBufferUsage::StorageBuffer,
                                                                .size = size,
                                                                .persistentStaging = true,
                                                            });
    m_JointMatrices->SetName(name);
}

glm::vec4 Skin::Sample(const Channel& channel, float time)
{
    const std::vector<float>& times = channel.times;
    // upper_bound finds the first key strictly after time. For example, times 0, 1, 2 with time
    // 1.5 give next 2, prev 1 and factor 0.5.
    const auto after = std::upper_bound(times.begin(), times.end(), time);
    if (after == times.end()) {
        // At or past the last key the channel holds its last value; no extrapolation.
        return channel.values[times.size() - 1];
    }
    const std::size_t next = static_cast<std::size_t>(after - times.begin());
    // Before the first key, next is 0 and prev is forced to 0, so the first value is held.
    const std::size_t prev = next == 0 ? 0 : next - 1;
    if (channel.interpolation == kStep || next == prev) {
        return channel.values[prev];
    }
    const float span = times[next] - times[prev];
    // Equal key times give a zero span, and a factor of 0 avoids dividing by it.
    const float factor = span > 0.0f ? std::clamp((time - times[prev]) / span, 0.0f, 1.0f) : 0.0f;
    const glm::vec4& a = channel.values[prev];
    const glm::vec4& b = channel.values[next];
    // Rotations use slerp, while translation and scale interpolate xyz linearly and keep a's w.
    // Cubic-spline channels also take this path, since their tangents are not stored.
    if (channel.path == kRotation) {
        return s_FromQuat(glm::slerp(s_ToQuat(a), s_ToQuat(b), factor));
    }
    return glm::vec4(glm::vec3(a) * (1.0f - factor) + glm::vec3(b) * factor, a.w);
}

std::uint32_t Skin::FindAnimation(std::string_view name) const
{
    for (std::size_t i = 0; i < m_Animations.size(); ++i) {
        if (m_Animations[i].name == name) {
            return static_cast<std::uint32_t>(i);
        }
    }
    // No match returns kBindPose, so an unknown name plays the bind pose.
    return kBindPose;
}

void Skin::m_WriteJointMatrices(float time, std::uint32_t animation, glm::mat4* matrices)
{
    if (animation == kBindPose) {
        std::fill_n(matrices, m_Nodes.size(), glm::mat4(1.0f));
        return;
    }
    // at() throws std::out_of_range for an index past the animations.
    const Animation& played = m_Animations.at(animation);
    const float t = s_Wrap(time, played.duration);
    for (const Channel& channel : played.channels) {
        const glm::vec4 value = Sample(channel, t);
        Node& node = m_Nodes[channel.node];
        switch (channel.path) {
        case kTranslation:
            node.translation = glm::vec3(value);
            break;
        case kRotation:
            node.rotation = s_ToQuat(value);
            break;
        case kScale:
            node.scale = glm::vec3(value);
            break;
        default:
            break;
        }
    }
    // Evaluation order guarantees the parent's global transform was written this call before the
    // child multiplies by it.
    for (const std::uint32_t index : m_Order) {
        Node& node = m_Nodes[index];
        const glm::mat4 local = glm::translate(glm::mat4(1.0f), node.translation) * glm::mat4_cast(node.rotation) *
                                glm::scale(glm::mat4(1.0f), node.scale);
        node.global = node.parent < 0 ? local : m_Nodes[static_cast<std::size_t>(node.parent)].global * local;
    }
    // The matrices are written in node index order, which is the joint stream's order, not
    // evaluation order. `matrices` must hold m_Nodes.size() entries.
    for (const Node& node : m_Nodes) {
        *matrices++ = node.global * node.inverseBind;
    }
}

std::vector<glm::mat4> Skin::ComputeJointMatrices(float time, std::uint32_t animation)
{
    if (animation != kBindPose) {
        (void)m_Animations.at(animation); // throws before anything is allocated or posed
    }
    std::vector<glm::mat4> matrices(m_Nodes.size());
    m_WriteJointMatrices(time, animation, matrices.data());
    return matrices;
}

void Skin::Animate(const gpu::TransferEncoder& encoder, float time, std::uint32_t animation)
{
    if (!m_JointMatrices) {
        throw std::logic_error("Skin: Animate before the joint-matrix buffer exists");
    }
    // The index is checked before anything is written into staging, so a bad index leaves both the
    // buffer and the nodes untouched.
    if (animation != kBindPose) {
        (void)m_Animations.at(animation);
    }
    // Posed straight into this frame's staging region of the joint buffer.
    m_WriteJointMatrices(time, animation, static_cast<glm::mat4*>(m_JointMatrices->GetStagingData()));
    // Exactly node count × 64 bytes are committed, so an empty skin commits zero bytes even though
    // its buffer holds one matrix.
    m_JointMatrices->CommitStaging(encoder, m_Nodes.size() * kJointMatrixSize);
}

} // namespace orv::render
