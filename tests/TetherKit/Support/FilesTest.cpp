/*
 * Exercises file storage on a real folder: atomic writes, reads, and setting old files aside under
 * numbered backup names. The fixture gives each test a path with nothing at it and removes it
 * afterwards. The backup tests fill some or all of the names first, then check which one is chosen
 * and that earlier copies keep their bytes. A last test, outside the fixture, covers how the data
 * folder follows its environment variable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Paths.hpp"
#include "Support/TestPath.hpp"

using namespace tetherkit;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    // Clears what an interrupted run may have left. The folder is not made again here:
    // writeAtomically creates missing parents, and tests that need a folder before that create it
    // themselves.
    void SetUp() override {
        root = brindlecue::testing::testPath("brindlecue-files");
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
        // stat fails, the zeroed struct gives 0 besides the reported failure.
        return st.st_mode & 07777;
    }
    fs::path root;
};

TEST_F(Files, AtomicWriteCreatesPrivateFileInPrivateFolderAndReplaces) {
    auto target = root / "service" / "peers.bin";
    auto oldMask = ::umask(0);  // a permissive umask must not widen the modes
    files::writeAtomically(target, asBytes("first"));
    ::umask(oldMask);
    // With the mask at 0 nothing is taken off the requested modes, so a file asked for with 0666
    // would show up as 0666.
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    files::writeAtomically(target, asBytes("second"));
    EXPECT_EQ(toString(*files::read(target)), "second");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(Files, AbsentIsNotAnErrorButUnreadableIs) {
    // No file is an ordinary answer, nullopt, so a caller can tell it from a file that exists but
    // cannot be read, which throws.
    EXPECT_EQ(files::read(root / "nothing.bin"), std::nullopt);
    fs::create_directories(root / "folder.bin");
    EXPECT_THROW(files::read(root / "folder.bin"), files::FileError);  // EISDIR on read
}

TEST_F(Files, MoveAsideKeepsTheOldBytes) {
    auto target = root / "identity.bin";
    files::writeAtomically(target, asBytes("short"));
    EXPECT_EQ(files::moveAside(target), root / "identity.bin.bak");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(toString(*files::read(root / "identity.bin.bak")), "short");
    // The first call took the file away, so nothing is left to move. The reason is in errno, which
    // must be looked at before another call changes it.
    EXPECT_FALSE(files::moveAside(target));
    EXPECT_EQ(errno, ENOENT);
}

// Every file set aside keeps its own copy: a later one never replaces an earlier one, a folder
// included, and a free name between taken ones is used.
TEST_F(Files, MoveAsideNeverReplacesAnEarlierCopy) {
    auto target = root / "scripts.json";
    fs::create_directories(root / "scripts.json.3.bak");  // taken by something else
    std::vector<fs::path> kept;
    for (const char* content : {"first", "second", "third"}) {
        files::writeAtomically(target, asBytes(content));
        auto aside = files::moveAside(target);
        ASSERT_TRUE(aside) << content;
        kept.push_back(*aside);
    }
    // The first copy has no number and counting goes on at 2. The third file finds 3 taken by the
    // folder and gets 4.
    EXPECT_EQ(kept, (std::vector<fs::path>{root / "scripts.json.bak", root / "scripts.json.2.bak",
                                           root / "scripts.json.4.bak"}));
    EXPECT_EQ(toString(*files::read(kept[0])), "first");
    EXPECT_EQ(toString(*files::read(kept[1])), "second");
    EXPECT_EQ(toString(*files::read(kept[2])), "third");
    EXPECT_TRUE(fs::is_directory(root / "scripts.json.3.bak"));

    // The third move freed the name, so a folder can now take it. It is moved with its contents to
    // 5, the first number still free.
    fs::create_directories(target / "inside");
    auto folder = files::moveAside(target);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, root / "scripts.json.5.bak");
    EXPECT_TRUE(fs::is_directory(*folder / "inside"));
}

TEST_F(Files, MoveAsideRefusesWhenEveryNameIsTaken) {
    auto target = root / "peers.bin";
    files::writeAtomically(target, asBytes("kept"));
    // Takes the unnumbered name for copy 1 and the numbers from 2 up to and including keptCopies.
    for (int copy = 1; copy <= files::keptCopies; ++copy)
        std::ofstream(root / (copy == 1 ? std::string("peers.bin.bak") : "peers.bin." + std::to_string(copy) + ".bak")) << "old";
    // On failure the file must stay where it was, as the read below confirms.
    EXPECT_FALSE(files::moveAside(target));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(toString(*files::read(target)), "kept");
    EXPECT_EQ(toString(*files::read(root / "peers.bin.bak")), "old");
}

// A copy of bytes kept under the same numbered names as the files moved aside: the file itself
// stays, no kept copy is replaced, and nothing temporary is left, also when no name is free.
TEST_F(Files, KeepAsideAddsACopyBesideTheKeptOnes) {
    auto target = root / "peers.bin";
    files::writeAtomically(target, asBytes("current"));
    files::writeAtomically(root / "peers.bin.bak", asBytes("kept earlier"));
    EXPECT_EQ(files::keepAside(target, asBytes("first")), root / "peers.bin.2.bak");
    EXPECT_EQ(files::keepAside(target, asBytes("second")), root / "peers.bin.3.bak");
    EXPECT_EQ(toString(*files::read(target)), "current");
    EXPECT_EQ(toString(*files::read(root / "peers.bin.bak")), "kept earlier");
    EXPECT_EQ(toString(*files::read(root / "peers.bin.2.bak")), "first");
    EXPECT_EQ(toString(*files::read(root / "peers.bin.3.bak")), "second");
    EXPECT_EQ(modeOf(root / "peers.bin.3.bak"), 0600u);

    // Starts at 4 because the unnumbered name, 2 and 3 are already in use.
    for (int copy = 4; copy <= files::keptCopies; ++copy)
        std::ofstream(root / ("peers.bin." + std::to_string(copy) + ".bak")) << "old";
    try {
        files::keepAside(target, asBytes("no room"));
        ADD_FAILURE() << "kept with every name taken";
    } catch (const files::FileError& e) {
        // Unlike moveAside, which returns empty and sets errno, keepAside reports a full set of
        // names by throwing.
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    // The file itself plus one entry for each possible copy; one more would be a left-over
    // temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 1 + files::keptCopies)
        << "no temporary file is left behind";
}

TEST(Paths, XdgVariablesWinOnlyWhenAbsolute) {
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from an empty one, so the right state is restored below.
    auto saved = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(paths::dataHome(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative value is ignored in favour of the default. Only its last component is compared,
    // as the rest depends on the user's home.
    EXPECT_EQ(paths::dataHome().filename(), "share");
    if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
