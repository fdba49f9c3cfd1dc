#pragma once

// Loaders end an allocation that fails while they read a file in their usual error naming the
// file, never in a bare std::bad_alloc.

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace orv::assets {

inline constexpr std::string_view kOutOfMemory = "not enough memory to load it";

// load(), with std::bad_alloc and std::length_error (a container asked for more than it can
// hold) thrown inside it turned into fail(kOutOfMemory), which throws the loader's error.
template <typename Load, typename Fail>
decltype(auto) ReportAllocationFailure(Load&& load, Fail&& fail)
{
    try {
        return std::forward<Load>(load)();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Outside the handler: the failed allocation's exception is gone before fail allocates.
    std::forward<Fail>(fail)(kOutOfMemory);
    throw std::bad_alloc(); // only when fail returned, which it must not
}

} // namespace orv::assets
