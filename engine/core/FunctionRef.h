#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orv {

namespace detail {
// Callables that can be empty: pointers and std::function.
template <typename F>
inline constexpr bool kNullableCallable = std::is_pointer_v<F> || std::is_member_pointer_v<F>;
template <typename R, typename... Args>
inline constexpr bool kNullableCallable<std::function<R(Args...)>> = true;
} // namespace detail

template <typename Signature>
class FunctionRef;

// A non-owning reference to a callable, for parameters that are called before the function
// taking them returns: making one never allocates, whatever the callable captures (a lambda
// passed as a std::function is copied to the heap once its captures outgrow the small
// buffer). It must not outlive the callable it refers to. An empty reference (made by
// default, from nullptr or from an empty std::function or null function pointer) throws
// std::bad_function_call when called.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    FunctionRef() noexcept = default;
    FunctionRef(std::nullptr_t) noexcept {}

    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && !std::is_function_v<std::remove_reference_t<F>> &&
             std::is_invocable_r_v<R, std::remove_reference_t<F>&, Args...>) FunctionRef(F&& callable)
    noexcept
        : m_Callable(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          m_Call(&s_Call<std::remove_reference_t<F>>)
    {
        if constexpr (detail::kNullableCallable<std::remove_cvref_t<F>>) {
            if (!callable) {
                m_Callable = nullptr;
                m_Call = nullptr;
            }
        }
    }

    R operator()(Args... args) const
    {
        if (m_Call == nullptr) {
            throw std::bad_function_call();
        }
        return m_Call(m_Callable, std::forward<Args>(args)...);
    }

    explicit operator bool() const noexcept { return m_Call != nullptr; }

private:
    template <typename F>
    static R s_Call(void* callable, Args... args)
    {
        return std::invoke(*static_cast<F*>(callable), std::forward<Args>(args)...);
    }

    void* m_Callable = nullptr;
    R (*m_Call)(void*, Args...) = nullptr;
};

} // namespace orv
