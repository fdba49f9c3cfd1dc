#pragma once

#include "runtime/demo/Keyframe.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel::demo {

// Presentation data of a property: a plain 32-bit value (unused), an integer (the asset
// kind of an asset path) or a string (a selector label, or an exposed property's
// previous name).
using PropertyOption = std::variant<std::uint32_t, std::int32_t, std::string>;

// Presentation codes of PropertyInfo::flags.
enum PropertyFlags : std::int32_t {
    PropertyFlagNone = 0,
    PropertyFlagColor = 1,
    PropertyFlagAngle = 2,
    PropertyFlagAssetPath = 3,
    PropertyFlagSelector = 4,
    PropertyFlagMaterialName = 5,
};

struct PropertyInfo {
    std::string name;
    std::string displayName;
    std::string category;
    std::int32_t flags = 0;
    std::vector<PropertyOption> options;
};

template <typename T>
struct StaticProperty : PropertyInfo {
    T value = Zero<T>();
};

template <typename T>
struct AnimatedProperty : PropertyInfo {
    T value = Zero<T>();
    std::optional<KeyframeTrack<T>> track;
};

// Static alternatives, in index order. Alternative 1 is a second 32-bit integer kind that
// nothing creates or reads; it keeps the numbering of the file's kinds.
using StaticPropertyVariant =
    std::variant<StaticProperty<bool>, StaticProperty<std::int32_t>, StaticProperty<std::int32_t>,
                 StaticProperty<float>, StaticProperty<glm::ivec2>, StaticProperty<glm::ivec3>,
                 StaticProperty<glm::vec2>, StaticProperty<glm::vec3>, StaticProperty<glm::vec4>,
                 StaticProperty<glm::quat>, StaticProperty<std::string>>;

using AnimatedPropertyVariant =
    std::variant<AnimatedProperty<float>, AnimatedProperty<glm::vec2>, AnimatedProperty<glm::vec3>,
                 AnimatedProperty<glm::vec4>, AnimatedProperty<glm::quat>>;

// Kind codes as the project file numbers them.
enum class PropertyType : std::uint32_t {
    Bool = 0,
    Int32Alt = 1,
    Int = 2,
    Float = 3,
    Vec2 = 4,
    Vec3 = 5,
    Vec4 = 6,
    Quat = 7,
    String = 8,
    IVec2 = 9,
};

// Index of the static alternative that holds T (int means the ordinary integer, index 2).
template <typename T>
constexpr std::size_t StaticIndexOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return 0;
    else if constexpr (std::is_same_v<T, std::int32_t>) {
        return 2;
    } else if constexpr (std::is_same_v<T, float>) {
        return 3;
    } else if constexpr (std::is_same_v<T, glm::ivec2>) {
        return 4;
    } else if constexpr (std::is_same_v<T, glm::ivec3>) {
        return 5;
    } else if constexpr (std::is_same_v<T, glm::vec2>) {
        return 6;
    } else if constexpr (std::is_same_v<T, glm::vec3>) {
        return 7;
    } else if constexpr (std::is_same_v<T, glm::vec4>) {
        return 8;
    } else if constexpr (std::is_same_v<T, glm::quat>) {
        return 9;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return 10;
    } else {
        static_assert(sizeof(T) == 0, "no static property of this type");
    }
}

template <Animatable T>
constexpr std::size_t AnimatedIndexOf()
{
    if constexpr (std::is_same_v<T, float>)
        return 0;
    else if constexpr (std::is_same_v<T, glm::vec2>) {
        return 1;
    } else if constexpr (std::is_same_v<T, glm::vec3>) {
        return 2;
    } else if constexpr (std::is_same_v<T, glm::vec4>) {
        return 3;
    } else {
        return 4;
    }
}

// Types a static pin can be read as (besides the animatable ones).
template <typename T>
concept StaticOnly = std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, glm::ivec2> || std::is_same_v<T, glm::ivec3>;

// One named, typed value: a scene-node or value-node pin, an exposed property of a graph,
// or a clip parameter. Alternative 0 holds a static value, alternative 1 an animated one.
struct Property : std::variant<StaticPropertyVariant, AnimatedPropertyVariant> {
    using Base = std::variant<StaticPropertyVariant, AnimatedPropertyVariant>;
    using Base::Base;
    using Base::operator=;

    Property() = default;

    // Throws std::bad_variant_access when the property holds no value.
    PropertyInfo& GetInfo();
    const PropertyInfo& GetInfo() const { return const_cast<Property&>(*this).GetInfo(); }

    bool IsAnimated() const { return index() == 1; }

    // Animatable types, read at a time in seconds: the static alternative of T, else the
    // animated alternative of T (its track sampled at the time, else its constant), else
    // zero. There is no conversion between kinds.
    template <Animatable T>
    T GetValue(double time) const;

    // Static-only types (bool, int, string, ivec2, ivec3): the static alternative of T, else
    // zero (false, 0, empty string, zero vector).
    template <StaticOnly T>
    T GetValue() const;

    // The static value of T in place, or null when the property holds another kind.
    template <typename T>
    const T* GetStaticValue() const;
};

namespace detail {

// The header of whichever alternative a family variant holds, by a plain index test (pin
// lookups call this for every pin they pass).
template <typename V, std::size_t... I>
PropertyInfo* InfoOf(V& family, std::index_sequence<I...>)
{
    PropertyInfo* info = nullptr;
    (void)((family.index() == I ? (info = std::get_if<I>(&family), true) : false) || ...);
    return info;
}

} // namespace detail

inline PropertyInfo& Property::GetInfo()
{
    Base& self = *this;
    PropertyInfo* info = nullptr;
    if (auto* statics = std::get_if<0>(&self)) {
        info = detail::InfoOf(*statics, std::make_index_sequence<std::variant_size_v<StaticPropertyVariant>>());
    } else if (auto* animated = std::get_if<1>(&self)) {
        info = detail::InfoOf(*animated, std::make_index_sequence<std::variant_size_v<AnimatedPropertyVariant>>());
    }
    if (info == nullptr) {
        throw std::bad_variant_access();
    }
    return *info;
}

template <typename T>
const T* Property::GetStaticValue() const
{
    const auto* statics = std::get_if<0>(static_cast<const Base*>(this));
    if (statics == nullptr) {
        return nullptr;
    }
    const auto* held = std::get_if<StaticIndexOf<T>()>(statics);
    return held != nullptr ? &held->value : nullptr;
}

template <Animatable T>
T Property::GetValue(double time) const
{
    const Base& self = *this;
    if (const auto* statics = std::get_if<0>(&self)) {
        if (const auto* held = std::get_if<StaticIndexOf<T>()>(statics)) {
            return held->value;
        }
        return Zero<T>();
    }
    const auto& animated = std::get<1>(self);
    if (const auto* held = std::get_if<AnimatedIndexOf<T>()>(&animated)) {
        if (held->track) {
            if (auto sampled = SampleTrack<T>(*held->track, static_cast<float>(time))) {
                return *sampled;
            }
        }
        return held->value;
    }
    return Zero<T>();
}

template <StaticOnly T>
T Property::GetValue() const
{
    if (const T* value = GetStaticValue<T>()) {
        return *value;
    }
    return Zero<T>();
}

// Builds a static property holding a T (int means the ordinary integer kind).
template <typename T>
Property MakeStaticProperty(PropertyInfo info, T value)
{
    return Property(std::in_place_index<0>,
                    StaticPropertyVariant(std::in_place_index<StaticIndexOf<T>()>,
                                          StaticProperty<T>{std::move(info), std::move(value)}));
}

// Builds an animated property of T with a constant and an optional keyframe track.
template <Animatable T>
Property MakeAnimatedProperty(PropertyInfo info, T value,
                              std::optional<KeyframeTrack<std::type_identity_t<T>>> track = std::nullopt)
{
    return Property(std::in_place_index<1>,
                    AnimatedPropertyVariant(std::in_place_index<AnimatedIndexOf<T>()>,
                                            AnimatedProperty<T>{std::move(info), value, std::move(track)}));
}

// Re-kinds a property as the file's kind code asks: animated codes 3 to 7 and static codes
// 0 to 8 make a fresh alternative (empty strings, zero value, no track) that keeps the
// property's flags and options; every other combination leaves the property as it is.
// Returns whether the kind was changed.
bool SetPropertyKind(Property& property, bool animated, std::uint32_t kindCode);

} // namespace tarnel::demo
