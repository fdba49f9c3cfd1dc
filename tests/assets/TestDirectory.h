#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

// An empty directory of the running test's own (process, suite and name), so that tests running
// in parallel processes (a suite and its validated run among them) never share files.
inline std::filesystem::path FreshTestDirectory()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path path = std::filesystem::path(ORV_TEST_BINARY_DIR) / "tests-assets-files" /
                                       (std::to_string(getpid()) + "." + test->test_suite_name() + "." + test->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}
