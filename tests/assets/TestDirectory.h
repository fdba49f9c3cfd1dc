#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// An empty directory of the running test's own (suite and name), so that tests running in
// parallel processes never share files.
inline std::filesystem::path FreshTestDirectory()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path path = std::filesystem::path(ORV_TEST_BINARY_DIR) / "tests-assets-files" /
                                       (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}
