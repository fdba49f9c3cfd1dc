/*
 * Checks that GetExecutablePath returns an absolute path to an existing regular file named
 * tests_platform, which is the binary running this test.
 */
#include "engine/platform/Executable.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

TEST(ExecutableTest, PathIsTheRunningProgram)
{
    const std::filesystem::path path = GetExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "tests_platform");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

} // namespace
} // namespace orv::platform
