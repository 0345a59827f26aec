/*
 * Checks how the focus shortcuts are built, signed, handed over for import and run, with a shell
 * script standing in for the real command-line tool. Each test starts from a fresh folder holding
 * that script, builds a FocusShortcuts through make(), and then compares the script's call log and
 * the fake workspace's list of opened files with what it expects. Switching and signing finish
 * away from the calling line, so a test first waits on the object's queue or on a promise. Work
 * meant for the GUI thread shows up only once the test lets Qt process events.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "BrindleCue/Host/FocusShortcuts.hpp"
#include "BrindleCue/Platform/Linux/UnavailableShortcutsTool.hpp"
#include "BrindleCue/Platform/Process.hpp"
#include "BrindleCue/Platform/ProcessShortcutsTool.hpp"
#include "Fakes.hpp"
#include "TetherKit/Support/Files.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using brindlecue::testing::FakeWorkspace;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path fixtures = fs::path(BRINDLECUE_TEST_DIR) / "fixtures";

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string rather
// than an exception, so a missing fixture shows up as a failed comparison.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A stand-in for the automation application's tool: logs each call's arguments (joined by
/// "|") and answers from files next to it: "list.txt" for list, "run-fails" makes runs exit 1,
/// "sign-fails-off" makes signing the off shortcut fail; signing copies input to output.
const char* fakeTool = R"(#!/bin/sh
here=$(dirname "$0")
(IFS='|'; printf '%s\n' "$*") >> "$here/calls.log"
case "$1" in
  list) exec cat "$here/list.txt" ;;
  run) [ -e "$here/run-fails" ] && exit 1; exit 0 ;;
  sign)
    case "$7" in *desligado*) [ -e "$here/sign-fails-off" ] && exit 1 ;; esac
    exec cp "$5" "$7" ;;
esac
exit 2
)";

class FocusShortcutsTest : public ::testing::Test {
protected:
    // The folder is wiped first because an aborted run never reaches TearDown. The script's stream
    // is a temporary that closes at the end of its statement, so the text is on disk before the
    // file is made executable; without the owner's execute bit the tool could not be started by
    // its path.
    void SetUp() override {
        root_ = brindlecue::testing::testPath("focus");
        fs::remove_all(root_);
        fs::create_directories(root_ / "tool");
        fs::create_directories(root_ / "tmp");
        std::ofstream(tool()) << fakeTool;
        fs::permissions(tool(), fs::perms::owner_all);
        workspace_ = std::make_shared<FakeWorkspace>();
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path tool() const { return root_ / "tool" / "shortcuts"; }
    void setList(const std::string& text) { std::ofstream(root_ / "tool" / "list.txt") << text; }
    // Opening the stream is what creates the file; the script only tests that it exists.
    void flag(const char* name) { std::ofstream(root_ / "tool" / name) << ""; }

    /// The calls since the last look.
    std::vector<std::string> calls() {
        // With no log yet, the stream fails to open and the result is an empty list, which is how
        // "nothing ran" appears. Deleting the log afterwards makes the next look start from zero.
        std::ifstream in(root_ / "tool" / "calls.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(root_ / "tool" / "calls.log");
        return lines;
    }

    // A null argument selects the real process-based tool pointed at the script, with a 20 s
    // limit. The temporary folder lies inside the test's root, so install's output can be listed,
    // and the 10 ms spacing keeps the wait between the two openings short.
    FocusShortcuts make(std::shared_ptr<ShortcutsTool> shortcutsTool = nullptr) {
        FocusShortcuts::Services s;
        s.tool = shortcutsTool ? shortcutsTool : std::make_shared<ProcessShortcutsTool>(tool(), 20s);
        s.workspace = workspace_;
        s.context = QCoreApplication::instance();
        s.temporary = root_ / "tmp";
        s.importSpacing = 10ms;
        return FocusShortcuts(s);
    }

    fs::path root_;
    std::shared_ptr<FakeWorkspace> workspace_;
};

// The three escaped bytes are the en dash (U+2013) in UTF-8. The space after \x93 also ends the
// escape, which would otherwise swallow following hexadecimal digits.
const std::string on = "BrindleCue \xE2\x80\x93 Não Perturbe ligado";
// "desligado" contains "ligado", so the script's sign-fails-off pattern has to look for the longer
// word to leave the on shortcut alone.
const std::string off = "BrindleCue \xE2\x80\x93 Não Perturbe desligado";

}  // namespace

TEST_F(FocusShortcutsTest, NamesCarryTheEnDash) {
    EXPECT_EQ(FocusShortcuts::onName(), on);
    EXPECT_EQ(FocusShortcuts::offName(), off);
}

TEST_F(FocusShortcutsTest, WorkflowFilesMatchFixtures) {
    for (bool state : {true, false}) {
        SCOPED_TRACE(state);
        auto data = FocusShortcuts::workflowData(state);
        ASSERT_TRUE(data);
        // first(8) needs at least eight bytes, so this has to stop the test before the header of a
        // binary property list is compared.
        ASSERT_GE(data->size(), 8u);
        EXPECT_EQ(tetherkit::toString(tetherkit::ByteView(*data).first(8)), "bplist00");
        const fs::path file = root_ / (state ? "on.shortcut" : "off.shortcut");
        tetherkit::files::writeAtomically(file, *data);
        // Read back by Python's own property-list reader, compared as XML with the fixture.
        auto xml = runProcess("/usr/bin/python3", {(fixtures / "plist-to-xml.py").string(), file.string()}, 60s);
        ASSERT_TRUE(xml);
        EXPECT_EQ(*xml, readFile(fixtures / (state ? "focus-on.xml" : "focus-off.xml")));
    }
}

TEST_F(FocusShortcutsTest, Switching) {
    // One switch request, the exact tool calls it must cause, and the state expected afterwards.
    struct Step {
        bool enable;
        std::vector<std::string> calls;
        bool isOn;
    };
    struct Case {
        const char* what;
        std::string list;
        bool runFails;
        std::vector<Step> steps;
    };
    // Turning on lists the shortcuts first and runs one only if both names are present; "(1)"
    // after a name makes it a different one. Turning off from the off state does not even list,
    // hence the empty call lists.
    const std::vector<Case> cases{
        {"on, then off",
         on + "\n" + off + "\n",
         false,
         {{true, {"list", "run|" + on}, true}, {false, {"list", "run|" + off}, false}}},
        {"off without a previous on runs nothing", on + "\n" + off + "\n", false, {{false, {}, false}}},
        {"on twice runs twice",
         on + "\n" + off + "\n",
         false,
         {{true, {"list", "run|" + on}, true}, {true, {"list", "run|" + on}, true}}},
        {"only one installed: nothing runs", on + "\nOther\n", false, {{true, {"list"}, false}}},
        {"a renamed shortcut is not found", on + "\n" + off + " (1)\n", false, {{true, {"list"}, false}}},
        {"spaces, tabs and a trailing empty line still match",
         "  Other\n\t" + on + "  \n " + off + "\t\n\n",
         false,
         {{true, {"list", "run|" + on}, true}}},
        {"a failed on leaves the state, so the later off is skipped",
         on + "\n" + off + "\n",
         true,
         {{true, {"list", "run|" + on}, false}, {false, {}, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one tool folder, so a flag left by a previous case would make this one's
        // runs fail too.
        fs::remove(root_ / "tool" / "run-fails");
        setList(c.list);
        if (c.runFails) flag("run-fails");
        calls();
        // A new object per case starts in the off state, which the "off without a previous on"
        // case depends on.
        auto focus = make();
        for (const auto& step : c.steps) {
            focus.setEnabled(step.enable);
            // The empty task waits behind the switch already queued, so the log and isOn() are
            // settled when they are read.
            focus.queue().sync([] {});
            EXPECT_EQ(calls(), step.calls);
            EXPECT_EQ(focus.isOn(), step.isOn);
        }
    }
}

TEST_F(FocusShortcutsTest, InstallSignsBothAndHandsThemOver) {
    auto focus = make();
    std::promise<bool> done;
    focus.install([&](bool ok) { done.set_value(ok); });
    auto result = done.get_future();
    // This wait does not run the Qt event loop, so the completion has to be called from another
    // thread and not posted to this one.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(result.get());

    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    EXPECT_TRUE(folder.filename().string().starts_with("brindlecue-focus-"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file-type bits, leaving the permissions: the owner has full access, group
    // and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path rawOn = folder / "raw-true.shortcut";
    const fs::path rawOff = folder / "raw-false.shortcut";
    const fs::path signedOn = folder / (on + ".shortcut");
    const fs::path signedOff = folder / (off + ".shortcut");
    EXPECT_EQ(tetherkit::files::read(rawOn), FocusShortcuts::workflowData(true));
    EXPECT_EQ(tetherkit::files::read(rawOff), FocusShortcuts::workflowData(false));
    EXPECT_TRUE(fs::exists(signedOn));
    EXPECT_TRUE(fs::exists(signedOff));
    // Counting "sign" as the first argument, the input path is the fifth and the output path the
    // seventh, the positions the script copies from and to.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "sign|--mode|anyone|--input|" + rawOn.string() + "|--output|" + signedOn.string(),
                           "sign|--mode|anyone|--input|" + rawOff.string() + "|--output|" + signedOff.string()}));

    // Handed over on the GUI thread: the on shortcut first, the off one a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace_->opened().size() == 2; }, 10000));
    EXPECT_EQ(workspace_->opened(),
              (std::vector<std::pair<fs::path, std::string>>{{signedOn, ""}, {signedOff, ""}}));
}

TEST_F(FocusShortcutsTest, FailedSigningOpensNothing) {
    // Signing the on shortcut still succeeds here, so the test shows that one good file is not
    // handed over alone.
    flag("sign-fails-off");
    auto focus = make();
    std::promise<bool> done;
    focus.install([&](bool ok) { done.set_value(ok); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // The order matters: first the queue finishes and posts whatever it has for the GUI thread,
    // then processEvents delivers it. Only after both does an empty list mean something.
    focus.queue().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace_->opened().empty());
}

TEST_F(FocusShortcutsTest, WithoutTheToolNothingIsInstalledOrRun) {
    auto focus = make(std::make_shared<UnavailableShortcutsTool>());
    EXPECT_FALSE(focus.isInstalled());
    std::promise<bool> done;
    focus.install([&](bool ok) { done.set_value(ok); });
    // The callback must come even without a tool; get() has no time limit and would otherwise
    // block for good.
    EXPECT_FALSE(done.get_future().get());
    focus.setEnabled(true);
    focus.queue().sync([] {});
    EXPECT_FALSE(focus.isOn());
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace_->opened().empty());
}
