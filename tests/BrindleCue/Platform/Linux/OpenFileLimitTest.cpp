#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QObject>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"
#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"
#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"
#include "BrindleCue/Platform/Process.hpp"
#include "Support/SpinUntil.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;

TEST(OpenFileLimitTest, SoftLimitRisesToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 128) GTEST_SKIP() << "hard limit too small to lower the soft one below it";
    // A session's low soft limit; the hard one stays (lowering it could not be undone).
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto raised = raiseOpenFileLimit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    // Raised once more, already at the hard limit: nothing to do.
    const auto again = raiseOpenFileLimit();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(after.rlim_cur, saved.rlim_max);
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
    EXPECT_EQ(raised, static_cast<std::uint64_t>(saved.rlim_max));
    EXPECT_EQ(again, static_cast<std::uint64_t>(saved.rlim_max));
}

namespace {

// The programs the application starts, after it raised its own limit: each writes its
// `ulimit -n` to a file. GIO reads the XDG folders once per process, so one test covers every
// way a program is started.
class ProgramsTheApplicationStarts : public ::testing::Test {
protected:
    static constexpr rlim_t startLimit = 300;

    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        if (saved_.rlim_max <= startLimit) GTEST_SKIP() << "hard limit too small to raise a soft one of " << startLimit;
        folder_ = brindlecue::testing::testPath("started");
        std::filesystem::remove_all(folder_);
        for (const char* sub : {"data/applications", "config", "config-dirs"})
            std::filesystem::create_directories(folder_ / sub);
        setEnvironment("XDG_DATA_HOME", (folder_ / "data").string());
        setEnvironment("XDG_DATA_DIRS", "/usr/share");
        setEnvironment("XDG_CONFIG_HOME", (folder_ / "config").string());
        setEnvironment("XDG_CONFIG_DIRS", (folder_ / "config-dirs").string());
        setEnvironment("XDG_CURRENT_DESKTOP", "");

        // The application starts with a soft limit below its hard one, and raises it.
        rlimit start = saved_;
        start.rlim_cur = startLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
        limitChanged_ = true;
        ASSERT_EQ(raiseOpenFileLimit(), static_cast<std::uint64_t>(saved_.rlim_max));
    }

    void TearDown() override {
        if (limitChanged_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (const auto& [name, value] : environment_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    void setEnvironment(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        environment_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    /// Where the program started for `name` writes its limit.
    std::filesystem::path limitFile(const std::string& name) const { return folder_ / (name + ".limit"); }

    /// A desktop entry, of id "brindlecue-<name>.desktop", whose program writes its limit to
    /// `limitFile(name)` (in one rename, so that the file is whole once it exists).
    std::filesystem::path entry(const std::string& name, const std::string& mimeTypes) const {
        const auto out = limitFile(name).string();
        const auto path = folder_ / "data" / "applications" / ("brindlecue-" + name + ".desktop");
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=Limit " << name << "\nMimeType=" << mimeTypes
                            << "\nExec=/bin/sh -c \"ulimit -n > " << out << ".part && mv " << out << ".part " << out
                            << "\" sh %u\n";
        return path;
    }

    std::optional<std::string> limitOf(const std::string& name) const {
        if (!brindlecue::testing::spinUntil([&] { return std::filesystem::exists(limitFile(name)); }))
            return std::nullopt;
        std::ifstream in(limitFile(name));
        std::string value;
        in >> value;
        return value;
    }

    rlimit saved_{};
    bool limitChanged_ = false;
    std::filesystem::path folder_;
    std::map<std::string, std::optional<std::string>> environment_;
};

}  // namespace

TEST_F(ProgramsTheApplicationStarts, GetTheOpenFileLimitItStartedWith) {
    const auto application = entry("application", "");
    entry("link", "x-scheme-handler/https;");
    entry("file", "text/plain;");
    std::ofstream(folder_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=brindlecue-link.desktop\n"
           "text/plain=brindlecue-file.desktop\n";
    std::ofstream(folder_ / "notes.txt") << "a plain text file\n";

    QObject context;
    DesktopWorkspace workspace(&context, nullptr);
    DesktopOpener opener;
    const std::vector<std::pair<std::string, std::function<void()>>> starts{
        {"process",
         [&] {
             runProcess("/bin/sh", {"-c", "ulimit -n > \"$1\"", "sh", limitFile("process").string()});
         }},
        {"application", [&] { opener.launchApplication(application); }},
        {"link", [&] { opener.openURL("https://example.invalid/page"); }},
        {"file", [&] { workspace.openFile(folder_ / "notes.txt", ""); }},
    };
    for (const auto& [name, start] : starts) {
        start();
        EXPECT_EQ(limitOf(name), std::to_string(startLimit)) << name;
    }
}
