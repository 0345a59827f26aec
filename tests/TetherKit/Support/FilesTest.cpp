#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Paths.hpp"

using namespace tetherkit;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brindlecue-files-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    fs::path root;
};

TEST_F(Files, AtomicWriteCreatesPrivateFileInPrivateFolderAndReplaces) {
    auto target = root / "service" / "peers.bin";
    auto oldMask = ::umask(0);  // a permissive umask must not widen the modes
    files::writeAtomically(target, asBytes("first"));
    ::umask(oldMask);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    files::writeAtomically(target, asBytes("second"));
    EXPECT_EQ(toString(*files::read(target)), "second");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(Files, AbsentIsNotAnErrorButUnreadableIs) {
    EXPECT_EQ(files::read(root / "nothing.bin"), std::nullopt);
    fs::create_directories(root / "folder.bin");
    EXPECT_THROW(files::read(root / "folder.bin"), files::FileError);  // EISDIR on read
}

TEST_F(Files, MoveAsideKeepsTheOldBytes) {
    auto target = root / "identity.bin";
    files::writeAtomically(target, asBytes("short"));
    EXPECT_TRUE(files::moveAside(target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(toString(*files::read(root / "identity.bin.bak")), "short");
    EXPECT_FALSE(files::moveAside(target));
}

TEST(Paths, XdgVariablesWinOnlyWhenAbsolute) {
    auto saved = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(paths::dataHome(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(paths::dataHome().filename(), "share");
    if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
