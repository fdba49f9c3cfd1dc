#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace tarnel::demo {

// How the segment that starts at a key runs to the next key. Codes not listed ease in and
// out, like EaseInOut.
enum class Interpolation : std::uint32_t {
    Step = 0,
    Linear = 1,
    EaseIn = 2,
    EaseOut = 3,
    EaseInOut = 4,
    CatmullRom = 5,
};

// The value types a keyframe track, an animated property and a value node can hold.
template <typename T>
concept Animatable = std::is_same_v<T, float> || std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> ||
    std::is_same_v<T, glm::vec4> || std::is_same_v<T, glm::quat>;

template <Animatable T>
constexpr int ComponentCount()
{
    if constexpr (std::is_same_v<T, float>) {
        return 1;
    } else {
        return T::length();
    }
}

// Zero of a value type; for quaternions all four components 0, not the identity.
template <typename T>
T Zero()
{
    if constexpr (std::is_same_v<T, glm::quat>) {
        return glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    } else if constexpr (std::is_arithmetic_v<T> || requires { T::length(); }) {
        return T(0);
    } else {
        return T{};
    }
}

template <typename T>
struct Keyframe {
    float time = 0.0f;
    T value = Zero<T>();
    std::uint32_t interpolation = static_cast<std::uint32_t>(Interpolation::Linear);
};

template <typename T>
using KeyframeTrack = std::vector<Keyframe<T>>;

// Component i (x, y, z, w order; quaternions keep w last).
template <Animatable T>
inline float& Component(T& v, int i)
{
    if constexpr (std::is_same_v<T, float>) {
        (void)i;
        return v;
    } else {
        return v[i];
    }
}

template <Animatable T>
inline float Component(const T& v, int i)
{
    if constexpr (std::is_same_v<T, float>) {
        (void)i;
        return v;
    } else {
        return v[i];
    }
}

// Applies a scalar function to every component, taking the same component of each input.
template <Animatable T, typename F, typename... Rest>
inline T PerComponent(F&& f, const T& first, const Rest&... rest)
{
    T result = first;
    for (int i = 0; i < ComponentCount<T>(); ++i) {
        Component(result, i) = f(Component(first, i), Component(rest, i)...);
    }
    return result;
}

// glm's quaternion constructor takes w first; the file and the rest of the program use
// x, y, z, w.
inline glm::quat QuatFromXYZW(float x, float y, float z, float w)
{
    return glm::quat(w, x, y, z);
}

// Eased fraction of a segment for an interpolation code (code 5 never reaches it).
float EaseKeyframe(std::uint32_t code, float fraction);

// Uniform Catmull-Rom spline between p1 and p2, component by component.
template <Animatable T>
T CatmullRom(const T& p0, const T& p1, const T& p2, const T& p3, float f)
{
    const float f2 = f * f;
    const float f3 = f2 * f;
    return PerComponent(
        [f, f2, f3](float a, float b, float c, float d) {
            return 0.5f * (2.0f * b + (c - a) * f + (2.0f * a - 5.0f * b + 4.0f * c - d) * f2 +
                           (-a + 3.0f * b - 3.0f * c + d) * f3);
        },
        p0, p1, p2, p3);
}

namespace detail {

template <Animatable T>
T Blend(const T& a, const T& b, float e)
{
    if constexpr (std::is_same_v<T, glm::quat>) {
        // Rotations blend angle by angle through Euler angles, not by slerp.
        const glm::vec3 ea = glm::eulerAngles(a);
        const glm::vec3 eb = glm::eulerAngles(b);
        return glm::quat((1.0f - e) * ea + e * eb);
    } else {
        return PerComponent([e](float x, float y) { return (1.0f - e) * x + e * y; }, a, b);
    }
}

} // namespace detail

// Value of a track at a time; nothing for an empty track. Keys are expected in ascending
// time order; before the first key and after the last the end key's value holds.
template <Animatable T>
std::optional<T> SampleTrack(std::span<const Keyframe<T>> track, float time)
{
    if (track.empty()) {
        return std::nullopt;
    }
    if (time <= track.front().time || std::isnan(time)) { // a NaN time holds the first key
        return track.front().value;
    }
    if (!(time < track.back().time)) { // also a NaN last key time: the search below needs t < last
        return track.back().value;
    }
    const auto it =
        std::upper_bound(track.begin(), track.end(), time, [](float t, const Keyframe<T>& k) { return t < k.time; });
    const std::size_t n = static_cast<std::size_t>(it - track.begin());
    const Keyframe<T>& k0 = track[n - 1];
    const Keyframe<T>& k1 = track[n];
    const float f = (time - k0.time) / (k1.time - k0.time);
    if (k0.interpolation == static_cast<std::uint32_t>(Interpolation::CatmullRom)) {
        const T& p0 = n >= 2 ? track[n - 2].value : k0.value;
        const T& p3 = n + 1 < track.size() ? track[n + 1].value : k1.value;
        return CatmullRom(p0, k0.value, k1.value, p3, f);
    }
    return detail::Blend(k0.value, k1.value, EaseKeyframe(k0.interpolation, f));
}

template <Animatable T>
std::optional<T> SampleTrack(const KeyframeTrack<T>& track, float time)
{
    return SampleTrack(std::span<const Keyframe<T>>(track), time);
}

} // namespace tarnel::demo
