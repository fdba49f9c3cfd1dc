#pragma once

#include "runtime/demo/Property.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::demo {

struct NodeGraph;

// A node's pins or links: a vector that notes every access able to change it. The graph
// keeps a compact copy of what it reads each frame (values, kinds, keyframes, names resolved
// once, links resolved to value nodes) and copies a node again once a list was open to writes.
//
// Every non-const access counts as a write when it happens: a reference or iterator taken
// from a non-const list and written to after the graph has read the node again is not seen.
// Take a fresh one for each change.
template <typename T>
class TrackedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    TrackedList() = default;
    TrackedList(std::vector<T> items) : m_Items(std::move(items)) {}
    TrackedList(std::initializer_list<T> items) : m_Items(items) {}
    // A copy, and a list moved from, are not copied by any graph.
    TrackedList(const TrackedList& other) : m_Items(other.m_Items) {}
    TrackedList(TrackedList&& other) noexcept : m_Items(std::move(other.m_Items)) { other.m_Changed(); }
    TrackedList& operator=(const TrackedList& other)
    {
        Edit() = other.m_Items;
        return *this;
    }
    TrackedList& operator=(TrackedList&& other) noexcept
    {
        Edit() = std::move(other.m_Items);
        other.m_Changed();
        return *this;
    }
    TrackedList& operator=(std::vector<T> items)
    {
        Edit() = std::move(items);
        return *this;
    }
    TrackedList& operator=(std::initializer_list<T> items)
    {
        Edit() = items;
        return *this;
    }
    ~TrackedList() = default;

    // Reading.
    const std::vector<T>& View() const { return m_Items; }
    operator const std::vector<T>&() const { return m_Items; }
    operator std::span<const T>() const { return m_Items; }
    std::size_t size() const { return m_Items.size(); }
    bool empty() const { return m_Items.empty(); }
    const T& operator[](std::size_t i) const { return m_Items[i]; }
    const T& at(std::size_t i) const { return m_Items.at(i); }
    const T& front() const { return m_Items.front(); }
    const T& back() const { return m_Items.back(); }
    const T* data() const { return m_Items.data(); }
    const_iterator begin() const { return m_Items.begin(); }
    const_iterator end() const { return m_Items.end(); }
    const_iterator cbegin() const { return m_Items.cbegin(); }
    const_iterator cend() const { return m_Items.cend(); }
    friend bool operator==(const TrackedList& a, const std::vector<T>& b) requires std::equality_comparable<T>
    {
        return a.m_Items == b;
    }
    friend bool operator==(const TrackedList& a, const TrackedList& b) requires std::equality_comparable<T>
    {
        return a.m_Items == b.m_Items;
    }

    // Writing: each of these counts as a change.
    std::vector<T>& Edit()
    {
        m_Changed();
        return m_Items;
    }
    operator std::vector<T>&() { return Edit(); }
    T& operator[](std::size_t i) { return Edit()[i]; }
    T& at(std::size_t i) { return Edit().at(i); }
    T& front() { return Edit().front(); }
    T& back() { return Edit().back(); }
    T* data() { return Edit().data(); }
    iterator begin() { return Edit().begin(); }
    iterator end() { return Edit().end(); }
    void push_back(T item) { Edit().push_back(std::move(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        return Edit().emplace_back(std::forward<Args>(args)...);
    }
    iterator insert(const_iterator at, T item) { return Edit().insert(at, std::move(item)); }
    iterator erase(const_iterator at) { return Edit().erase(at); }
    iterator erase(const_iterator first, const_iterator last) { return Edit().erase(first, last); }
    void pop_back() { Edit().pop_back(); }
    void resize(std::size_t count) { Edit().resize(count); }
    void resize(std::size_t count, const T& item) { Edit().resize(count, item); }
    void assign(std::size_t count, const T& item) { Edit().assign(count, item); }
    void clear() { Edit().clear(); }
    void reserve(std::size_t count) { m_Items.reserve(count); } // moves the items, changes none

private:
    friend struct NodeGraph;

    void m_Changed() { m_Table = 0; }

    std::vector<T> m_Items;
    // The key of the graph table holding a copy of the node these items belong to (0: none);
    // for pins also where the copy starts and the names it goes by. Set by the graph while it
    // reads the node.
    mutable std::uint64_t m_Table = 0;
    mutable std::uint32_t m_First = 0;
    mutable std::uint32_t m_Layout = 0;
};

using PinList = TrackedList<Property>;
using LinkList = TrackedList<std::uint64_t>;

} // namespace tarnel::demo
