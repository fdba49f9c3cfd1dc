/*
 * Tests InlineFunction, a callable wrapper, with Fn taking 64 as its size argument. Probe counts
 * its live copies through a shared counter and records the address of the copy that runs.
 * StoredInside then tells whether that address lies within the wrapper object itself. The tests
 * check that a small callable sits inside and a large one does not, that copy, move, assignment
 * and clearing keep the counts right, that an empty wrapper throws, and that a void signature
 * drops the result.
 */
#include "engine/core/InlineFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace {

using Fn = orv::InlineFunction<int(int), 64>;

// Counts the live copies of a callable and reports where the one called lives.
template <std::size_t Size>
struct Probe {
    // Each constructor adds one and the destructor takes one away, so the counter equals the
    // number of live Probes sharing it.
    std::shared_ptr<int> live;
    std::array<std::uint8_t, Size> payload{};
    const void** where = nullptr;
    int bias = 0;

    Probe(std::shared_ptr<int> counter, const void** at, int b) : live(std::move(counter)), where(at), bias(b)
    {
        ++*live;
    }
    Probe(const Probe& other) : live(other.live), payload(other.payload), where(other.where), bias(other.bias)
    {
        ++*live;
    }
    // The move copies live instead of moving it, so the source still owns a counter for its
    // destructor to decrement.
    Probe(Probe&& other) noexcept : live(other.live), payload(other.payload), where(other.where), bias(other.bias)
    {
        ++*live;
    }
    ~Probe() { --*live; }
    int operator()(int x)
    {
        *where = this;
        // bias goes up by one after each call, so a copy made after a call starts from the raised
        // value.
        return x + bias++; // mutable state, as a mutable lambda would keep
    }
};

template <typename F>
bool StoredInside(const F& function, const void* callable)
{
    // True only when the callable's address falls in the sizeof(function) bytes that start at the
    // wrapper.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&function);
    const auto* at = static_cast<const std::uint8_t*>(callable);
    return at >= begin && at < begin + sizeof(function);
}

TEST(InlineFunction, KeepsSmallCallablesInsideAndLargeOnesOnTheHeapWithTheSameSemantics)
{
    auto small = std::make_shared<int>(0);
    auto large = std::make_shared<int>(0);
    const void* where = nullptr;
    {
        Fn a = Probe<8>(small, &where, 10);
        Fn b = Probe<200>(large, &where, 20);
        EXPECT_EQ(a(1), 11);
        EXPECT_TRUE(StoredInside(a, where));
        EXPECT_EQ(b(1), 21);
        EXPECT_FALSE(StoredInside(b, where));

        // Copies are independent; moves leave the source empty; assignment replaces.
        Fn a2 = a;
        Fn b2 = b;
        // a(1) raised bias to 11, and a2 copied that, so both give 11.
        EXPECT_EQ(a(0), 11);
        EXPECT_EQ(a2(0), 11);
        EXPECT_EQ(b2(0), 21);
        EXPECT_EQ(*small, 2);
        EXPECT_EQ(*large, 2);
        Fn moved = std::move(a2);
        EXPECT_FALSE(a2);
        // a2 had already run once before the move, so its bias is 12.
        EXPECT_EQ(moved(0), 12);
        moved = b2;
        // Assigning b2 destroys the small Probe that moved held, which leaves only a's.
        EXPECT_EQ(*small, 1);
        EXPECT_EQ(moved(0), 22);
        moved = nullptr;
        EXPECT_FALSE(moved);
        EXPECT_EQ(*large, 2);
    }
    EXPECT_EQ(*small, 0);
    EXPECT_EQ(*large, 0);
}

TEST(InlineFunction, EmptyThrowsAndVoidResultsDiscardTheValue)
{
    Fn empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(1), std::bad_function_call);

    int seen = 0;
    // The lambda returns int&, and the void signature discards it.
    orv::InlineFunction<void(int&, int), 32> store = [](int& target, int value) { return target = value; };
    store(seen, 5);
    EXPECT_EQ(seen, 5);
}

} // namespace
