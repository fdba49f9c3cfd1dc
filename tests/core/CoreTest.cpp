/*
 * Checks that HashString gives the 64-bit FNV-1a digests of a few texts, that the _hash literal
 * suffix agrees with it at compile time, and that Log writes one line, prefixed by its component
 * name, to standard output.
 */
#include "engine/core/HashString.h"
#include "engine/core/Log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct HashCase {
    std::string text;
    std::uint64_t expected;
};

TEST(HashString, MatchesKnownFnv1a64Values)
{
    const HashCase cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
        // Bytes of 0x80 and above are taken unsigned.
        {"\xff", 0xaf64724c8602eb6eull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orv::HashString(c.text), c.expected) << "text '" << c.text << "'";
    }
}

TEST(HashString, LiteralSuffixHashesTheSameBytes)
{
    using namespace orv;
    static_assert("zbuffer"_hash == HashString("zbuffer"));
    EXPECT_NE("zbuffer"_hash, "motion_vectors"_hash);
}

TEST(Log, WritesComponentPrefixedLine)
{
    testing::internal::CaptureStdout();
    orv::Log("VFS", "Opening: {}", "/project.ovp");
    // Flushing first makes buffered output reach the capture before it is read back.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VFS: Opening: /project.ovp\n");
}

} // namespace
