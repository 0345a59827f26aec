/*
 * Tests the probes that ask Keynote and PowerPoint about the running presentation, and those that
 * read network wake addresses and the application version. A fake workspace says which
 * applications run and which is frontmost; that decides which scripts go to a fake runner, whose
 * text answers are then parsed. The tests cover the parser first, then the choice of application,
 * the lock held around each script and the interface folder. The final test puts the same parts
 * together behind PresentationProbes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <thread>

#include "BrindleCue/Host/PresentationScripts.hpp"
#include "BrindleCue/Host/SlideProbes.hpp"
#include "Fakes.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using brindlecue::testing::FakeScriptRunner;
using brindlecue::testing::FakeWorkspace;

namespace {

const std::string keynote(presentation::keynoteID);
const std::string powerPoint(presentation::powerPointID);

TetherMessage slide(std::int64_t number, std::int64_t total, std::string notes) {
    return message::SlideInfo{number, total, std::move(notes)};
}

/// The fake applications: each answers its own slide-info and playing-state scripts.
struct Apps {
    // The slide tables fill these fields by position, so the first text is Keynote's answer and
    // the second PowerPoint's. Changing the order would swap the applications without a compile
    // error. An empty field stands for an application that gives no answer.
    std::optional<std::string> keynoteSlide;
    std::optional<std::string> powerPointSlide;
    std::optional<std::string> keynotePlaying;
    std::optional<std::string> powerPointPlaying;

    void install(FakeScriptRunner& runner) const {
        // Captures a copy of the answers, so the runner can outlive this object; the last test
        // installs from a temporary.
        runner.answer = [apps = *this](const std::string& source) -> std::optional<std::string> {
            if (source == presentation::keynoteSlideInfoScript()) return apps.keynoteSlide;
            if (source == presentation::powerPointSlideInfoScript()) return apps.powerPointSlide;
            if (source == presentation::keynotePlayingScript()) return apps.keynotePlaying;
            if (source == presentation::powerPointPlayingScript()) return apps.powerPointPlaying;
            // A script outside the four known ones fails the test instead of passing as an
            // application that did not answer.
            ADD_FAILURE() << "unexpected script: " << source;
            return std::nullopt;
        };
    }
};

}  // namespace

TEST(SlideProbesTest, ParsesSlideAnswers) {
    struct Case {
        std::string text;
        std::optional<TetherMessage> expected;
    };
    // The text is split at the first two "||" only, so "5||12||a||b" gives slide 5 of 12 with the
    // notes "a||b". The two numbers are treated differently: a total that cannot be read, or does
    // not fit in 64 bits, becomes 0, but such a slide number rejects the whole answer, as does one
    // below 1. A leading plus sign is accepted and a leading space is not. "5||12" is rejected
    // because the second separator is missing.
    const std::vector<Case> cases{
        {"5||12||a||b", slide(5, 12, "a||b")},
        {"5||12||notes", slide(5, 12, "notes")},
        {"5||x||n", slide(5, 0, "n")},
        {"1||||", slide(1, 0, "")},
        {"+5||3||", slide(5, 3, "")},
        {"7||-2||", slide(7, -2, "")},
        {"3||99999999999999999999||n", slide(3, 0, "n")},
        {"0||3||", std::nullopt},
        {"0||0||", std::nullopt},
        {"-2||3||", std::nullopt},
        {"5a||3||", std::nullopt},
        {" 5||3||", std::nullopt},
        {"+||3||", std::nullopt},
        {"5||12", std::nullopt},
        {"", std::nullopt},
        {"5|12|notes", std::nullopt},
        {"99999999999999999999||3||", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSlideInfo(c.text), c.expected);
    }
}

// The frontmost application is asked first if it is running, otherwise Keynote comes before
// PowerPoint. The first answer that parses to a slide ends the search, and if there is none the
// result is slide 0 of 0 with no notes.
TEST(SlideProbesTest, CurrentSlideAsksRunningApplicationsInOrder) {
    struct Case {
        const char* what;
        std::set<std::string> running;
        std::optional<std::string> frontmost;
        Apps apps;
        TetherMessage expected;
        // The exact scripts in the order they ran, which also shows that the search stops at the
        // first usable answer.
        std::vector<std::string> asked;
    };
    const auto keynoteScript = presentation::keynoteSlideInfoScript();
    const auto powerPointScript = presentation::powerPointSlideInfoScript();
    // In the case where PowerPoint is not in a show, its "0||0||" is rejected for slide number 0,
    // so Keynote is asked next and gives slide 6 of 9. In the last case PowerPoint is frontmost
    // but not in the running set, and its ready answer "1||1||" must stay unused.
    const std::vector<Case> cases{
        {"nothing running: nothing asked", {}, std::nullopt, {}, slide(0, 0, ""), {}},
        {"Keynote answers", {keynote}, keynote, {"3||10||Olá||x"}, slide(3, 10, "Olá||x"), {keynoteScript}},
        {"Keynote without a document, PowerPoint next", {keynote, powerPoint}, std::nullopt,
         {"0||0||", "2||4||pp"}, slide(2, 4, "pp"), {keynoteScript, powerPointScript}},
        {"PowerPoint frontmost is asked first", {keynote, powerPoint}, powerPoint, {"1||2||k", "4||8||p"},
         slide(4, 8, "p"), {powerPointScript}},
        {"PowerPoint not in a show, Keynote's slide", {keynote, powerPoint}, powerPoint, {"6||9||k", "0||0||"},
         slide(6, 9, "k"), {powerPointScript, keynoteScript}},
        {"the application does not answer", {keynote}, keynote, {std::nullopt}, slide(0, 0, ""), {keynoteScript}},
        {"garbage answers", {keynote, powerPoint}, std::nullopt, {"missing value", "true"}, slide(0, 0, ""),
         {keynoteScript, powerPointScript}},
        {"PowerPoint not running is never asked", {keynote}, powerPoint, {"0||0||", "1||1||"}, slide(0, 0, ""),
         {keynoteScript}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScriptRunner runner;
        c.apps.install(runner);
        FakeWorkspace workspace;
        workspace.running = c.running;
        workspace.frontmost = c.frontmost;
        EXPECT_EQ(currentSlideInfo(runner, workspace), c.expected);
        EXPECT_EQ(runner.sources(), c.asked);
    }
}

TEST(SlideProbesTest, PlayingState) {
    struct Case {
        const char* what;
        std::set<std::string> running;
        std::optional<std::string> frontmost;
        Apps apps;
        // Three results: playing, not playing, and empty for not known.
        std::optional<bool> expected;
        std::size_t scriptsRun;
    };
    // Only the exact text "true" counts as playing, so "True" gives false, while no answer at all
    // gives an empty result. With another application in front no script is run: a viewer or
    // browser gives an empty result even when Keynote is running, and otherwise the result is
    // false if Keynote or PowerPoint runs behind it and empty if neither does.
    const std::vector<Case> cases{
        {"nothing running", {}, std::nullopt, {}, std::nullopt, 0},
        {"Keynote frontmost playing", {keynote}, keynote, {.keynotePlaying = "true"}, true, 1},
        {"Keynote frontmost not playing", {keynote}, keynote, {.keynotePlaying = "false"}, false, 1},
        {"Keynote frontmost, other text", {keynote}, keynote, {.keynotePlaying = "True"}, false, 1},
        {"Keynote frontmost, no answer", {keynote}, keynote, {.keynotePlaying = std::nullopt}, std::nullopt, 1},
        {"PowerPoint frontmost, full screen", {powerPoint}, powerPoint, {.powerPointPlaying = "true"}, true, 1},
        {"PowerPoint frontmost, windowed", {powerPoint}, powerPoint, {.powerPointPlaying = "false"}, false, 1},
        {"viewer frontmost", {keynote}, "com.apple.Preview", {}, std::nullopt, 0},
        {"browser frontmost", {keynote, powerPoint}, "org.mozilla.firefox", {}, std::nullopt, 0},
        {"another application with Keynote behind", {keynote}, "com.apple.finder", {}, false, 0},
        {"no frontmost, PowerPoint behind", {powerPoint}, std::nullopt, {}, false, 0},
        {"another application, neither running", {}, "org.gnome.Nautilus.desktop", {}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScriptRunner runner;
        c.apps.install(runner);
        FakeWorkspace workspace;
        workspace.running = c.running;
        workspace.frontmost = c.frontmost;
        // Compares the optionals themselves, so an empty result does not pass for false.
        EXPECT_EQ(presentationPlayingState(runner, workspace), c.expected);
        EXPECT_EQ(runner.sources().size(), c.scriptsRun);
    }
}

TEST(SlideProbesTest, EveryRunHoldsTheOneLock) {
    FakeScriptRunner runner;
    int checks = 0;
    runner.answer = [&](const std::string&) -> std::optional<std::string> {
        bool free = true;
        // The lock is tried from a second thread because the thread running this answer already
        // holds it: trying again there is undefined for a plain mutex and would succeed for a
        // recursive one. The join makes the result ready to read.
        std::thread([&] {
            free = appleScriptLock().try_lock();
            if (free) appleScriptLock().unlock();
        }).join();
        EXPECT_FALSE(free);
        ++checks;
        return "1||1||";
    };
    EXPECT_EQ(runAppleScript(runner, "x"), "1||1||");
    EXPECT_EQ(runSlideInfoScript(runner, "y"), slide(1, 1, ""));
    // Proves that the answer function ran for both calls; without it, the lock check inside could
    // be skipped unnoticed.
    EXPECT_EQ(checks, 2);
    // Released afterwards on every path, also when the runner gives nothing.
    runner.answer = nullptr;
    EXPECT_EQ(runSlideInfoScript(runner, "z"), std::nullopt);
    // Taking the lock here shows that the earlier runs released it. The assertion must stop the
    // test on failure, since the next line may only unlock a lock that is held.
    ASSERT_TRUE(appleScriptLock().try_lock());
    appleScriptLock().unlock();
}

// Builds a folder shaped like Linux's /sys/class/net, with one folder per interface holding
// ifindex, address and operstate files, and reads the wake addresses from it.
TEST(SlideProbesTest, WakeAddressesFromTheInterfaceFolder) {
    struct Interface {
        std::string name;
        // Decides the order of the result: wlan0 is written first with index 4, yet eth0 with
        // index 2 comes first.
        int index;
        std::string address;
        std::string state;
    };
    struct Case {
        const char* what;
        std::vector<Interface> interfaces;
        std::vector<std::string> expected;
    };
    // If a counted interface is up, only those that are up are listed; if none is, all counted
    // ones are. Bridges, containers and tunnels are left out before that choice, so docker0 being
    // up does not hide eno1, which is down. The address ending in ":0" is dropped because it has
    // 16 characters instead of 17.
    const std::vector<Case> cases{
        {"only the active wired address",
         {{"lo", 1, "00:00:00:00:00:00", "unknown"},
          {"enp3s0", 2, "aa:bb:cc:dd:ee:01", "up"},
          {"wlp2s0", 3, "aa:bb:cc:dd:ee:02", "down"}},
         {"aa:bb:cc:dd:ee:01"}},
        {"none active: all, in interface order",
         {{"wlan0", 4, "aa:bb:cc:dd:ee:04", "dormant"}, {"eth0", 2, "aa:bb:cc:dd:ee:03", "down"}},
         {"aa:bb:cc:dd:ee:03", "aa:bb:cc:dd:ee:04"}},
        {"bridges, containers and tunnels never count",
         {{"docker0", 2, "02:42:ac:11:00:01", "up"},
          {"br-1a2b", 3, "02:42:ac:11:00:02", "up"},
          {"virbr0", 4, "52:54:00:00:00:01", "up"},
          {"veth12", 5, "52:54:00:00:00:02", "up"},
          {"eno1", 6, "aa:bb:cc:dd:ee:05", "down"}},
         {"aa:bb:cc:dd:ee:05"}},
        {"an address found twice is listed once; zeros and odd lengths are dropped",
         {{"eth0", 2, "aa:bb:cc:dd:ee:06", "up"},
          {"eth1", 3, "aa:bb:cc:dd:ee:06", "up"},
          {"eth2", 4, "00:00:00:00:00:00", "up"},
          {"wlan1", 5, "aa:bb:cc:dd:ee:0", "up"},
          {"wlan2", 6, "aa:bb:cc:dd:ee:07", "up"}},
         {"aa:bb:cc:dd:ee:06", "aa:bb:cc:dd:ee:07"}},
        {"no interfaces", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = brindlecue::testing::testPath("net");
        // The cases share one path, so what an earlier case or a stopped run left there must go
        // first, or its interfaces would be counted too.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const auto& interface : c.interfaces) {
            auto folder = root / interface.name;
            std::filesystem::create_directories(folder);
            // The files end with a newline, as the kernel's do, and the expected addresses have
            // none, so the reader has to strip it.
            std::ofstream(folder / "ifindex") << interface.index << "\n";
            std::ofstream(folder / "address") << interface.address << "\n";
            std::ofstream(folder / "operstate") << interface.state << "\n";
        }
        EXPECT_EQ(wakeMACAddresses(root), c.expected);
        std::filesystem::remove_all(root);
    }
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_EQ(wakeMACAddresses("/nonexistent/class/net"), std::vector<std::string>{});
}

TEST(SlideProbesTest, ShortVersion) {
    // The version belongs to the whole process, so it is put back at the end for the tests that
    // run later.
    const auto saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(appShortVersion(), "0");
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
    EXPECT_EQ(appShortVersion(), "1.4.2");
    QCoreApplication::setApplicationVersion(saved);
}

TEST(SlideProbesTest, ScriptPathsAreQuoted) {
    EXPECT_EQ(presentation::quoted("/a/b.key"), "\"/a/b.key\"");
    EXPECT_EQ(presentation::quoted("/x/say \"hi\".key"), "\"/x/say \\\"hi\\\".key\"");
    EXPECT_EQ(presentation::quoted("/x/back\\slash.key"), "\"/x/back\\\\slash.key\"");
    // Backslashes are doubled before quotes are escaped, so a quote's escape is not doubled.
    EXPECT_EQ(presentation::quoted("\\\""), "\"\\\\\\\"\"");
    auto script = presentation::keynoteExportScript("/d/a\"b.key", "/tmp/out.pdf");
    // Checks only the start of the script, where the quote in the source path must arrive escaped.
    EXPECT_TRUE(script.starts_with("set srcPath to \"/d/a\\\"b.key\"\nset outFile to POSIX file \"/tmp/out.pdf\"\n"));
}

TEST(SlideProbesTest, ProbesForTheHostModel) {
    auto runner = std::make_shared<FakeScriptRunner>();
    auto workspace = std::make_shared<FakeWorkspace>();
    Apps{.keynoteSlide = "4||20||fala", .keynotePlaying = "true"}.install(*runner);
    auto root = brindlecue::testing::testPath("net-probes");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "eth0");
    // There is no ifindex or operstate file here, and the address is still expected, so both files
    // are optional.
    std::ofstream(root / "eth0" / "address") << "aa:bb:cc:dd:ee:ff\n";
    PresentationProbes probes(runner, workspace, root);
    // Nothing is running in the workspace yet, so the prepared Keynote answers must not be used.
    EXPECT_EQ(TetherMessage(probes.currentSlideInfo()), slide(0, 0, ""));
    EXPECT_EQ(probes.presentationPlayingState(), std::nullopt);
    // The probes share this workspace object, and the changed results below show that its state is
    // read on each call and not kept from construction.
    workspace->running = {keynote};
    workspace->frontmost = keynote;
    EXPECT_EQ(TetherMessage(probes.currentSlideInfo()), slide(4, 20, "fala"));
    EXPECT_EQ(probes.presentationPlayingState(), true);
    EXPECT_EQ(probes.wakeMACAddresses(), std::vector<std::string>{"aa:bb:cc:dd:ee:ff"});
    std::filesystem::remove_all(root);
}
