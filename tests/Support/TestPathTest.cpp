#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Support/TestPath.hpp"

namespace fs = std::filesystem;

namespace {

class TestPathOfAParameterisedTest : public ::testing::TestWithParam<int> {};

// A parameterised test's name holds '/': its folder is still one name directly under the
// temporary folder, so removing it leaves nothing behind.
TEST_P(TestPathOfAParameterisedTest, IsOneNameDirectlyUnderTheTemporaryFolder) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_NE(name.find('/'), std::string::npos) << name;
    const auto temporary = fs::temp_directory_path();
    const auto path = brindlecue::testing::testPath("test-path");
    EXPECT_EQ(path.parent_path(), temporary);
    const std::string file = path.filename().string();
    EXPECT_TRUE(file.starts_with("test-path-")) << file;
    EXPECT_TRUE(file.ends_with("_" + std::to_string(GetParam()))) << "each parameter has its own folder: " << file;

    fs::create_directories(path / "inside");
    fs::remove_all(path);
    EXPECT_FALSE(fs::exists(temporary / path.lexically_relative(temporary).begin()->string()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TestPathOfAParameterisedTest, ::testing::Values(0, 1));

}  // namespace
