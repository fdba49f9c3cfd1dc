#include "runtime/demo/Property.h"

namespace tarnel::demo {

namespace {

// Makes the property a fresh alternative I of family F (0 static, 1 animated) that carries the
// kept flags and options. One that already holds that alternative is cleared in place.
template <std::size_t F, std::size_t I>
void MakeFresh(Property& property, PropertyInfo&& keep)
{
    using Family = std::variant_alternative_t<F, Property::Base>;
    using Alternative = std::variant_alternative_t<I, Family>;
    Property::Base& held = property;
    if (auto* family = std::get_if<F>(&held); family != nullptr && family->index() == I) {
        Alternative& alternative = std::get<I>(*family);
        alternative.name.clear();
        alternative.displayName.clear();
        alternative.category.clear();
        alternative.options = std::move(keep.options);
        alternative.value = Zero<decltype(alternative.value)>();
        if constexpr (F == 1) {
            alternative.track.reset();
        }
        return;
    }
    Alternative fresh;
    fresh.flags = keep.flags;
    fresh.options = std::move(keep.options);
    property.emplace<F>(std::in_place_index<I>, std::move(fresh));
}

} // namespace

bool SetPropertyKind(Property& property, bool animated, std::uint32_t kindCode)
{
    if (animated ? (kindCode < 3 || kindCode > 7) : kindCode > 8) {
        return false;
    }
    PropertyInfo keep;
    keep.flags = property.GetInfo().flags;
    keep.options = std::move(property.GetInfo().options);
    if (animated) {
        switch (kindCode) {
        case 3:
            MakeFresh<1, 0>(property, std::move(keep));
            break;
        case 4:
            MakeFresh<1, 1>(property, std::move(keep));
            break;
        case 5:
            MakeFresh<1, 2>(property, std::move(keep));
            break;
        case 6:
            MakeFresh<1, 3>(property, std::move(keep));
            break;
        default:
            MakeFresh<1, 4>(property, std::move(keep));
            break;
        }
        return true;
    }
    switch (kindCode) {
    case 0:
        MakeFresh<0, 0>(property, std::move(keep));
        break;
    case 1:
        MakeFresh<0, 1>(property, std::move(keep));
        break;
    case 2:
        MakeFresh<0, 2>(property, std::move(keep));
        break;
    case 3:
        MakeFresh<0, 3>(property, std::move(keep));
        break;
    case 4:
        MakeFresh<0, 6>(property, std::move(keep));
        break;
    case 5:
        MakeFresh<0, 7>(property, std::move(keep));
        break;
    case 6:
        MakeFresh<0, 8>(property, std::move(keep));
        break;
    case 7:
        MakeFresh<0, 9>(property, std::move(keep));
        break;
    default:
        MakeFresh<0, 10>(property, std::move(keep));
        break;
    }
    return true;
}

} // namespace tarnel::demo
