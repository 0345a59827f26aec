#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace brindlecue::testing {

/// A path under the system's temporary folder named after `prefix`, this process and the running
/// test, so that neither the tests of one suite nor two runs of the same suite at once share it
/// (and remove each other's files). Nothing is created.
inline std::filesystem::path testPath(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(::getpid()) + "-" + (test ? test->name() : "outside-a-test"));
}

}  // namespace brindlecue::testing
