/*
 * Type-erases a callable into fixed aligned storage plus a pointer to a static table of invoke,
 * copy, move and destroy functions chosen at construction. The inline table builds the callable
 * itself in m_Storage, and the heap table builds only an owning pointer there. A null m_Ops is the
 * empty state, and every operation dispatches through it, so m_Ops and the contents of m_Storage
 * must change together.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace orv {

template <typename Signature, std::size_t Capacity, bool HeapFallback = true>
class InlineFunction;

// A copyable callable wrapper like std::function that keeps a callable of up to Capacity bytes
// inside itself, so that making, copying and destroying it allocate nothing. A larger callable
// (or one whose move may throw) is kept on the heap as std::function would keep it, or, with
// HeapFallback false, does not compile. Calling an empty wrapper throws
// std::bad_function_call.
template <typename R, typename... Args, std::size_t Capacity, bool HeapFallback>
class InlineFunction<R(Args...), Capacity, HeapFallback> {
public:
    InlineFunction() noexcept = default;
    InlineFunction(std::nullptr_t) noexcept {}

    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, InlineFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) InlineFunction(F&& callable)
    {
        using Stored = std::decay_t<F>;
        // Inline storage needs the size to fit, alignment no stricter than the buffer's, and a
        // non-throwing move, since Ops::move is noexcept.
        if constexpr (kFitsInline<Stored>) {
            ::new (static_cast<void*>(m_Storage)) Stored(std::forward<F>(callable));
            m_Ops = &kInlineOps<Stored>;
        } else {
            // This sits in a discarded if constexpr branch, so it fires only for a callable that
            // does not fit when HeapFallback is false.
            static_assert(HeapFallback, "the callable does not fit inside the wrapper: capture less, or pointers to "
                                        "what outlives the call");
            ::new (static_cast<void*>(m_Storage)) Stored*(new Stored(std::forward<F>(callable)));
            m_Ops = &kHeapOps<Stored>;
        }
    }

    InlineFunction(const InlineFunction& other) : m_Ops(other.m_Ops)
    {
        if (m_Ops != nullptr) {
            m_Ops->copy(m_Storage, other.m_Storage);
        }
    }

    InlineFunction(InlineFunction&& other) noexcept : m_Ops(other.m_Ops)
    {
        if (m_Ops != nullptr) {
            m_Ops->move(m_Storage, other.m_Storage);
            // The move op has already destroyed the source's callable, or taken its pointer, so
            // clearing m_Ops keeps other's destructor from destroying it again.
            other.m_Ops = nullptr;
        }
    }

    InlineFunction& operator=(const InlineFunction& other)
    {
        if (this != &other) {
            // Copying into a temporary first means a throwing copy leaves *this unchanged.
            InlineFunction copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    InlineFunction& operator=(InlineFunction&& other) noexcept
    {
        if (this != &other) {
            m_Reset();
            if (other.m_Ops != nullptr) {
                other.m_Ops->move(m_Storage, other.m_Storage);
                m_Ops = std::exchange(other.m_Ops, nullptr);
            }
        }
        return *this;
    }

    InlineFunction& operator=(std::nullptr_t) noexcept
    {
        m_Reset();
        return *this;
    }

    ~InlineFunction() { m_Reset(); }

    explicit operator bool() const noexcept { return m_Ops != nullptr; }

    R operator()(Args... args) const
    {
        if (m_Ops == nullptr) {
            throw std::bad_function_call();
        }
        // The storage is made mutable so a callable with a non-const call operator can run through
        // a const wrapper.
        return m_Ops->invoke(const_cast<unsigned char*>(m_Storage), std::forward<Args>(args)...);
    }

private:
    struct Ops {
        R (*invoke)(void* storage, Args&&... args);
        void (*copy)(void* target, const void* source);
        void (*move)(void* target, void* source) noexcept; // leaves the source destroyed
        void (*destroy)(void* storage) noexcept;
    };

    template <typename F>
    static constexpr bool
        kFitsInline = sizeof(F) <= Capacity &&
                      alignof(F) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<F>;

    // For void R, the callable's result, of whatever type, is discarded rather than returned.
    template <typename F>
    static R m_Call(F& callable, Args&&... args)
    {
        if constexpr (std::is_void_v<R>) {
            std::invoke(callable, std::forward<Args>(args)...);
        } else {
            return std::invoke(callable, std::forward<Args>(args)...);
        }
    }

    template <typename F>
    static constexpr Ops kInlineOps{
        .invoke = [](void* s, Args&&... args) -> R { return m_Call(*static_cast<F*>(s), std::forward<Args>(args)...); },
        .copy = [](void* t, const void* s) { ::new (t) F(*static_cast<const F*>(s)); },
        .move =
            [](void* t, void* s) noexcept {
                ::new (t) F(std::move(*static_cast<F*>(s)));
                // Destroying the moved-from object here is what lets both move operations simply
                // null the source's m_Ops.
                static_cast<F*>(s)->~F();
            },
        .destroy = [](void* s) noexcept { static_cast<F*>(s)->~F(); },
    };

    template <typename F>
    static constexpr Ops kHeapOps{
        .invoke = [](void* s, Args&&... args) -> R {
            // Heap storage holds an F* in m_Storage. Copying allocates a new F, while moving
            // copies only the pointer, which needs no destruction in the source.
            return m_Call(**static_cast<F**>(s), std::forward<Args>(args)...);
        },
        .copy = [](void* t, const void* s) { ::new (t) F*(new F(**static_cast<F* const*>(s))); },
        .move = [](void* t, void* s) noexcept { ::new (t) F*(*static_cast<F**>(s)); },
        .destroy = [](void* s) noexcept { delete *static_cast<F**>(s); },
    };

    void m_Reset() noexcept
    {
        if (m_Ops != nullptr) {
            // m_Ops is nulled before destroy runs, so the wrapper is already empty once the
            // callable is gone.
            std::exchange(m_Ops, nullptr)->destroy(m_Storage);
        }
    }

    alignas(std::max_align_t) unsigned char m_Storage[Capacity];
    const Ops* m_Ops = nullptr;
};

} // namespace orv
