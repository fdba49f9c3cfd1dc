// The first skin of a GLB file and its animations, as a render skin.

#include "engine/assets/meshes/GlbParts.h"
#include "engine/render/Skin.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace orv::assets::loaders::glb {

namespace {

// The node at a glTF index, checked against the node list first, so a bad index from a skin or
// child list becomes a data error instead of an out-of-range read.
const tinygltf::Node& s_Node(const Source& source, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= source.model.nodes.size()) {
        source.DataError(fmt::format("node {} does not exist", index));
    }
    return source.model.nodes[static_cast<std::size_t>(index)];
}

void s_RestPose(const tinygltf::Node& node, render::Skin::Node& joint)
{
    // A full 16-value matrix wins over the TRS fields. glTF stores it column-major, as glm does,
    // so the floats go straight into place, and decompose splits it into scale, rotation and
    // translation; skew and perspective are dropped.
    if (node.matrix.size() == 16) {
        glm::mat4 matrix;
        for (int i = 0; i < 16; ++i) {
            glm::value_ptr(matrix)[i] = static_cast<float>(node.matrix[static_cast<std::size_t>(i)]);
        }
        glm::vec3 skew;
        glm::vec4 perspective;
        glm::decompose(matrix, joint.scale, joint.rotation, joint.translation, skew, perspective);
        return;
    }
    // Each TRS field is taken only at its full size; a missing one leaves the joint's own value
    // untouched.
    if (node.translation.size() == 3) {
        joint.translation = glm::vec3(node.translation[0], node.translation[1], node.translation[2]);
    }
    if (node.rotation.size() == 4) {
        // glTF stores the quaternion as x, y, z, w, while this glm constructor takes w first, so
        // element 3 leads.
        joint.rotation = glm::quat(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                                   static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
    }
    if (node.scale.size() == 3) {
        joint.scale = glm::vec3(node.scale[0], node.scale[1], node.scale[2]);
    }
}

std::vector<render::Skin::Node> s_ImportJoints(const Source& source, const JointMap& joints)
{
    const tinygltf::Skin& skin = source.model.skins.front();
    // Each joint's inverse bind matrix is the identity unless the skin names an accessor for them.
    std::vector<glm::mat4> inverseBind(skin.joints.size(), glm::mat4(1.0f));
    if (skin.inverseBindMatrices >= 0) {
        AccessorView view =
            CheckAccessor(source, skin.inverseBindMatrices, {TINYGLTF_TYPE_MAT4}, kFloatOnly, "inverse bind matrices");
        // Fewer matrices than joints would leave later joints without one, so the shortfall is an
        // error.
        if (view.count < skin.joints.size()) {
            source.DataError(fmt::format("{} inverse bind matrices for {} joints", view.count, skin.joints.size()));
        }
        view.count = skin.joints.size(); // only the joints' matrices are read, whatever more it claims
        // Writes straight into the mat4 storage, 16 contiguous column-major floats per matrix,
        // matching the accessor's layout.
        ReadFloats(view, reinterpret_cast<float*>(inverseBind.data())); // 16 floats per matrix
    }
    std::vector<render::Skin::Node> nodes(skin.joints.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const tinygltf::Node& node = s_Node(source, skin.joints[i]);
        nodes[i].name = node.name;
        nodes[i].inverseBind = inverseBind[i];
        s_RestPose(node, nodes[i]);
    }
    // Parents come from the children lists: every child of joint j that is itself a joint of this
    // skin gets j as parent. Children outside the skin are ignored, and a joint that no joint
    // lists keeps Skin::Node's default parent.
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        for (const int child : s_Node(source, skin.joints[j]).children) {
            const auto it = joints.find(child);
            if (it != joints.end()) {
                nodes[it->second].parent = static_cast<std::int32_t>(j);
            }
        }
    }
    return nodes;
}

std::uint32_t s_Path(const std::string& path)
{
    if (path == "translation") {
        return render::Skin::kTranslation;
    }
    if (path == "rotation") {
        return render::Skin::kRotation;
    }
    if (path == "scale") {
        return render::Skin::kScale;
    }
    // ~0u marks a path the skin does not animate, such as morph "weights"; s_ImportAnimation skips
    // such channels.
    return ~0u;
}

std::uint32_t s_Interpolation(const std::string& interpolation)
{
    if (interpolation == "STEP") {
        return render::Skin::kStep;
    }
    if (interpolation == "CUBICSPLINE") {
        return render::Skin::kCubicSpline;
    }
    // Any other string, including an empty one, is linear, glTF's default interpolation.
    return render::Skin::kLinear;
}

// Key times and values of one sampler; cubic-spline outputs hold (in-tangent, value,
// out-tangent) per key, of which the value is kept.
void s_ReadKeys(const Source& source, const tinygltf::AnimationSampler& sampler, render::Skin::Channel& channel)
{
    CheckZeroAccessors(source, {{sampler.input, "key times"}, {sampler.output, "key values"}});
    const AccessorView input = CheckAccessor(source, sampler.input, {TINYGLTF_TYPE_SCALAR}, kFloatOnly, "key times");
    channel.times.resize(input.count);
    ReadFloats(input, channel.times.data());
    for (std::size_t k = 1; k < channel.times.size(); ++k) {
        // Negated so that a NaN time fails too, since every comparison with NaN is false.
        if (!(channel.times[k] >= channel.times[k - 1])) {
            source.DataError(fmt::format("key times of accessor {} are not ascending", sampler.input));
        }
    }
    AccessorView output = CheckAccessor(source, sampler.output, {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4},
                                        kFloatOrNormalized, "key values");
    const std::size_t perKey = channel.interpolation == render::Skin::kCubicSpline ? 3 : 1;
    // Zero keys are rejected here, which also keeps channel.times.back() valid in
    // s_ImportAnimation. Example: a cubic spline with 4 keys needs 12 outputs; 11 gives 11 / 3 = 3
    // < 4.
    if (input.count == 0 || output.count / perKey < input.count) {
        source.DataError(
            fmt::format("accessor {} holds {} values for {} keys", sampler.output, output.count, input.count));
    }
    output.count = input.count * perKey; // only the keys' values are read, whatever more it claims
    std::vector<float> raw(output.count * static_cast<std::size_t>(output.components));
    ReadFloats(output, raw.data());
    channel.values.resize(input.count);
    for (std::size_t k = 0; k < input.count; ++k) {
        // Key k's value starts at element k * perKey + perKey / 2: 3k + 1, the middle of a
        // cubic-spline triple, or simply k otherwise. VEC3 translations and scales get w = 1; VEC4
        // rotations keep glTF's x, y, z, w order.
        const float* v = raw.data() + (k * perKey + perKey / 2) * static_cast<std::size_t>(output.components);
        channel.values[k] =
            output.components == 3 ? glm::vec4(v[0], v[1], v[2], 1.0f) : glm::vec4(v[0], v[1], v[2], v[3]);
    }
}

render::Skin::Animation s_ImportAnimation(const Source& source, const tinygltf::Animation& gltf, const JointMap& joints)
{
    render::Skin::Animation animation{.name = gltf.name};
    for (const tinygltf::AnimationChannel& target : gltf.channels) {
        const auto joint = joints.find(target.target_node);
        const std::uint32_t path = s_Path(target.target_path);
        // A channel aimed at a node outside the first skin's joints, or at an unhandled path, is
        // skipped without error, so samplers are checked only when a kept channel uses them.
        if (target.target_node < 0 || joint == joints.end() || path == ~0u) {
            continue;
        }
        if (target.sampler < 0 || static_cast<std::size_t>(target.sampler) >= gltf.samplers.size()) {
            source.DataError(
                fmt::format("animation '{}' names sampler {}, which does not exist", gltf.name, target.sampler));
        }
        const tinygltf::AnimationSampler& sampler = gltf.samplers[static_cast<std::size_t>(target.sampler)];
        render::Skin::Channel channel{
            .node = joint->second, .path = path, .interpolation = s_Interpolation(sampler.interpolation)};
        s_ReadKeys(source, sampler, channel);
        // The duration is the latest key time over the kept channels; an animation with none keeps
        // the duration it started with.
        animation.duration = std::max(animation.duration, channel.times.back());
        animation.channels.push_back(std::move(channel));
    }
    return animation;
}

} // namespace

JointMap MapJoints(const Source& source)
{
    JointMap joints;
    if (!source.model.skins.empty()) {
        const std::vector<int>& list = source.model.skins.front().joints;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Called only for its range check on each listed node. A node listed twice keeps its
            // later position.
            s_Node(source, list[i]);
            joints[list[i]] = static_cast<std::uint32_t>(i);
        }
    }
    return joints;
}

std::uint32_t JointCount(const Source& source)
{
    return source.model.skins.empty() ? 0u : static_cast<std::uint32_t>(source.model.skins.front().joints.size());
}

std::unique_ptr<render::Skin> ImportSkin(const Source& source, const JointMap& joints, bool restJoint)
{
    std::vector<render::Skin::Node> nodes = s_ImportJoints(source, joints);
    // The rest joint goes last, at index JointCount(source), so joint indices taken from the file
    // keep their meaning.
    if (restJoint) {
        nodes.push_back(render::Skin::Node{.name = "(rest)"});
    }
    std::vector<render::Skin::Animation> animations;
    animations.reserve(source.model.animations.size());
    for (const tinygltf::Animation& animation : source.model.animations) {
        animations.push_back(s_ImportAnimation(source, animation, joints));
    }
    // The Skin constructor's std::invalid_argument is turned into this loader's data error, so the
    // failure carries the file path and the loader's message form.
    try {
        return std::make_unique<render::Skin>(std::move(nodes), std::move(animations));
    } catch (const std::invalid_argument& error) {
        source.DataError(error.what());
    }
}

} // namespace orv::assets::loaders::glb
