/*
 * Runs real system programs through runProcess and compares what comes back: the standard output
 * after exit status 0, otherwise nullopt. After each run it also checks that no child process
 * remains, whether the program ended by itself or was stopped at its time limit. The last test
 * covers the Linux script runner and shortcuts tool, which return nullopt.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "BrindleCue/Platform/Linux/LinuxScriptRunner.hpp"
#include "BrindleCue/Platform/Linux/UnavailableShortcutsTool.hpp"
#include "BrindleCue/Platform/Process.hpp"

using namespace brindlecue;
using namespace std::chrono_literals;

namespace {

/// No child of this process is left, running or as a zombie.
bool noChildrenLeft() {
    // With WNOHANG, 0 means a child still runs and a positive value is a zombie just collected;
    // only -1 with ECHILD means there is none. It looks at the whole test process, so a child
    // started elsewhere would count too.
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

struct ProcessCase {
    const char* what;
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
};

}  // namespace

TEST(ProcessTest, ExitStatusAndOutput) {
    const std::vector<ProcessCase> cases{
        {"exit 0 with output", "/bin/echo", {"hello", "world"}, "hello world\n"},
        {"arguments are never split or expanded by a shell", "/bin/echo", {"a b; rm -rf $HOME", "*"},
         "a b; rm -rf $HOME *\n"},
        {"exit 1", "/bin/false", {}, std::nullopt},
        {"exit 3 after output", "/bin/sh", {"-c", "echo partial; exit 3"}, std::nullopt},
        {"missing executable", "/nonexistent/tool", {}, std::nullopt},
        {"relative path is refused", "echo", {"x"}, std::nullopt},
        {"invalid UTF-8 replaced", "/usr/bin/printf", {"a\\377b"}, "a\xEF\xBF\xBD" "b"},
        {"a megabyte on standard error does not block", "/bin/sh",
         {"-c", "head -c 1048576 /dev/zero >&2; echo done"}, "done\n"},
        {"the child's output after a megabyte of its own", "/bin/sh", {"-c", "head -c 1048576 /dev/zero | wc -c"},
         "1048576\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runProcess(c.executable, c.arguments, 10s), c.expected);
        EXPECT_TRUE(noChildrenLeft());
    }
}

TEST(ProcessTest, ChildOutlivingTheLimitIsKilledAndReaped) {
    EXPECT_EQ(runProcess("/bin/sleep", {"30"}, 100ms), std::nullopt);
    EXPECT_TRUE(noChildrenLeft());
    // Output already written does not save a child that is still running at the limit.
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "echo early; exec sleep 30"}, 100ms), std::nullopt);
    EXPECT_TRUE(noChildrenLeft());
}

TEST(ProcessTest, LinuxStandInsAnswerNothing) {
    LinuxScriptRunner runner;
    EXPECT_EQ(runner.run("tell application \"Keynote\" to return (playing as text)"), std::nullopt);
    UnavailableShortcutsTool tool;
    EXPECT_EQ(tool.run({"list"}), std::nullopt);
}
