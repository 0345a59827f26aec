#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace brindlecue::testing {

/// `text` as one file name: every character but ASCII letters, digits, '-', '_' and '.' becomes
/// '_'. A parameterised test's name holds '/' ("Case/0"), which would otherwise make a folder
/// inside a folder, and removing the inner one would leave the outer one behind.
inline std::string pathComponent(std::string text) {
    for (char& c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) c = '_';
    }
    return text;
}

/// A path directly under the system's temporary folder named after `prefix`, this process and
/// the running test, so that neither the tests of one suite nor two runs of the same suite at
/// once share it (and remove each other's files). Nothing is created.
inline std::filesystem::path testPath(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           pathComponent(prefix + "-" + std::to_string(::getpid()) + "-" + (test ? test->name() : "outside-a-test"));
}

}  // namespace brindlecue::testing
