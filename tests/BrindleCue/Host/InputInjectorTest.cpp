/*
 * Sends phone messages to an input injector and compares what reaches fakes of the display,
 * clipboard, opener, session and main queue with exact lists of text lines. The fixture owns the
 * fakes and outlives each injector it builds, so a test can set up a fake, send messages, and read
 * back what was recorded. Options, geometry and the opener are handed over when the injector is
 * built, so a change to them needs a rebuild, while trust and the fakes' own state can change
 * between messages. Sending also drains the injector's queue, which makes the checks that follow
 * deterministic. Time is either real or a fake clock that moves only by hand or through the
 * injector's waits. Tables of cases cover clicks, moves, keys, locks and links.
 */
#include "BrindleCue/Host/InputInjector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "BrindleCue/Host/InputFakes.hpp"
#include "TetherKit/Support/Log.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestPath.hpp"

namespace brindlecue {
namespace {

using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using Lines = std::vector<std::string>;

// The fakes are shared pointers held here as well as in the injector, so their records survive a
// rebuild and the end of the injector, which some tests check after the reset.
class InputInjectorTest : public ::testing::Test {
protected:
    // The same file name is written to both folders with different names, so a lookup of that ID
    // shows which folder won: "My Editor" means the user folder, "Editor" the system one.
    void SetUp() override {
        folder_ = brindlecue::testing::testPath("injector");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "system");
        std::filesystem::create_directories(folder_ / "user");
        writeEntry("system/org.example.Editor.desktop", "Editor");
        writeEntry("user/org.example.Editor.desktop", "My Editor");
        rebuild();
    }
    // The injector is dropped before the folder is removed, so it is not left working over entries
    // that are being deleted.
    void TearDown() override {
        injector.reset();
        std::filesystem::remove_all(folder_);
    }

    // Writes the smallest entry these tests need. The path is relative to the fixture's folder and
    // its file name becomes the app's ID, as in "org.example.Editor.desktop".
    void writeEntry(const std::string& path, const std::string& name) {
        std::ofstream(folder_ / path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
    }

    /// A new injector over a new index of the fixture's folders; waits for the index unless told
    /// not to.
    void rebuild(bool waitForApps = true) {
        // The old injector ends before its successor exists. Ending one can itself write to the
        // shared sink, since lent keys are given back then, so those lines must not mix with the
        // new injector's.
        injector.reset();
        // Works on a copy, so a test's own settings in appOptions are kept while the folders and
        // locale are filled in afresh on each rebuild.
        InstalledApps::Options apps = appOptions;
        apps.roots = {folder_ / "system", folder_ / "user"};
        apps.locale = "C";
        installed = std::make_shared<InstalledApps>(apps);
        if (waitForApps) installed->wait();
        InputInjector::Services services;
        services.sink = sink;
        // Reads the flag at each call instead of capturing its value, so a test can withdraw or
        // grant trust without a rebuild.
        services.trusted = [this] { return trusted.load(); };
        // The service is left empty when no geometry is set, which stands for no captured display.
        // A test that sets geometry must therefore rebuild afterwards, or the injector keeps using
        // the main monitor.
        if (geometry) services.displayGeometry = [this] { return geometry; };
        services.clipboard = clipboard;
        services.opener = launcher ? launcher : opener;
        services.session = session;
        services.main = main;
        services.apps = installed;
        // Counts settle pauses instead of waiting. The counter belongs to the fixture and goes on
        // across rebuilds, so a test that needs a count from zero resets it.
        options.settle = [this] { ++settles; };
        injector = std::make_shared<InputInjector>(services, options);
    }

    // Draining after handling means the message has been worked off before this returns, so a test
    // can check the fakes on the next line. Delayed work on the main queue is not run by it; tests
    // fire that themselves. Messages that name no phone come from phone 0.
    void send(TetherMessage message, InputInjector::PhoneId phone = 0) {
        injector->handle(message, phone);
        injector->drain();
    }

    Lines events() const { return sink->events(); }

    /// Time that passes only when the test moves it or the injector waits; each wait is noted
    /// among the sink's events ("wait 250ms").
    void useFakeTime() {
        // Both functions use the fixture's clock: a sleep moves it forward by the full duration
        // and returns at once. A wait of 250 ms thus costs no real time but still counts as
        // elapsed when the injector next reads the clock.
        options.clock = [this] { return now.load(); };
        options.sleep = [this](std::chrono::steady_clock::duration d) {
            sink->note("wait " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) +
                       "ms");
            now.store(now.load() + d);
        };
        rebuild();
    }
    void advance(std::chrono::milliseconds by) { now.store(now.load() + by); }

    std::shared_ptr<test::FakeInputSink> sink = std::make_shared<test::FakeInputSink>();
    std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
    std::shared_ptr<test::FakeOpener> opener = std::make_shared<test::FakeOpener>();
    std::shared_ptr<test::FakeSession> session = std::make_shared<test::FakeSession>();
    std::shared_ptr<test::FakeMainQueue> main = std::make_shared<test::FakeMainQueue>();
    std::optional<PixelRect> geometry;
    std::atomic<bool> trusted{true};
    std::atomic<int> settles{0};
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
    // Edits to these two option sets reach the injector and the index only through the next
    // rebuild.
    InputInjector::Options options;
    InstalledApps::Options appOptions;
    std::shared_ptr<Opener> launcher;  // in place of `opener` when set
    std::shared_ptr<InstalledApps> installed;
    std::shared_ptr<InputInjector> injector;
    std::filesystem::path folder_;
};

// One message for each kind of input that has an effect, covering pointer, keys, text, clipboard,
// links, apps and system commands. A new kind of input message belongs here too, or the trust test
// will not cover it.
std::vector<TetherMessage> everyInputCase() {
    return {message::MouseMove{5, 5},
            message::MouseButton{tetherkit::MouseButton::left, true},
            message::Click{tetherkit::MouseButton::right, 2},
            message::Scroll{0, 45},
            message::Key{0, true, 0},
            message::Text{"hi é"},
            message::Media{tetherkit::MediaKey::playPause},
            message::System{tetherkit::SystemCommand::lockScreen},
            message::LaunchApp{"org.example.Editor.desktop"},
            message::PasteText{"secret"},
            message::Shortcut{"c", 0x100000},
            message::MouseTo{0.5, 0.5},
            message::SetClipboard{"text"},
            message::OpenURL{"example.com"}};
}

// Runs every input message twice, first without trust and then with trust but a sink that cannot
// be opened. In both rounds nothing may reach the display, the clipboard or the opener.
TEST_F(InputInjectorTest, NothingHappensWithoutTrustOrWithoutADisplay) {
    trusted = false;
    for (const auto& m : everyInputCase()) send(m);
    EXPECT_EQ(events(), Lines{});
    EXPECT_TRUE(clipboard->log.empty());
    EXPECT_TRUE(opener->urls.empty());
    EXPECT_TRUE(opener->launched.empty());
    EXPECT_TRUE(session->calls.empty());
    // A paste schedules a delayed restore of the clipboard, so an empty delayed queue shows that
    // the refused paste did not get even that far.
    EXPECT_EQ(main->delayedCount(), 0u);

    trusted = true;
    sink->openable = false;
    for (const auto& m : everyInputCase()) send(m);
    EXPECT_EQ(events(), Lines{});
    EXPECT_TRUE(clipboard->log.empty());
    EXPECT_TRUE(opener->urls.empty());

    // Trust is asked for every message: the first message after it is granted works.
    sink->openable = true;
    send(message::MouseMove{5, 5});
    // The fake pointer starts at 100,100, so a move by 5,5 ends at 105,105. That it is the sole
    // event also shows that no refused message was kept and replayed.
    EXPECT_EQ(events(), Lines{"move 105,105"});
}

TEST_F(InputInjectorTest, OtherMessagesAreIgnored) {
    send(message::Ping{});
    send(message::RequestClipboard{});
    send(message::RequestApps{});
    EXPECT_EQ(events(), Lines{});
}

// The count asked for and the number of down and up pairs it must give. Counts are clamped to 1 to
// 3: -4 and 0 give one pair, 5 gives three.
struct ClickCase {
    std::int64_t count;
    int pairs;
};

class ClickCount : public InputInjectorTest, public ::testing::WithParamInterface<ClickCase> {};

// Holds the left button first, then clicks. The events are cleared in between, so the expected
// list has only the click's own pairs: a count of 2 gives down, up, down, up, with no extra
// release for the held button.
TEST_P(ClickCount, ClicksOnceTwiceOrThreeTimes) {
    send(message::MouseButton{tetherkit::MouseButton::left, true});
    ASSERT_TRUE(injector->leftDown());
    sink->clearEvents();
    send(message::Click{tetherkit::MouseButton::left, GetParam().count});
    Lines expected;
    for (int i = 0; i < GetParam().pairs; ++i) {
        expected.push_back("button 1 down");
        expected.push_back("button 1 up");
    }
    EXPECT_EQ(events(), expected);
    EXPECT_FALSE(injector->leftDown()) << "a left click ends a held left button";
}

INSTANTIATE_TEST_SUITE_P(Table, ClickCount,
                         ::testing::Values(ClickCase{-4, 1}, ClickCase{0, 1}, ClickCase{1, 1}, ClickCase{2, 2},
                                           ClickCase{3, 3}, ClickCase{5, 3}));

// Left, middle and right become X buttons 1, 2 and 3, so right is 3 and not 2. Holding the right
// button must not set leftDown, which follows the left button alone.
TEST_F(InputInjectorTest, ButtonsMapToXButtonsAndOnlyTheLeftOneDrags) {
    send(message::Click{tetherkit::MouseButton::right, 1});
    send(message::Click{tetherkit::MouseButton::middle, 1});
    send(message::MouseButton{tetherkit::MouseButton::right, true});
    EXPECT_FALSE(injector->leftDown());
    send(message::MouseButton{tetherkit::MouseButton::right, false});
    send(message::MouseButton{tetherkit::MouseButton::left, true});
    EXPECT_TRUE(injector->leftDown());
    send(message::MouseButton{tetherkit::MouseButton::left, false});
    EXPECT_FALSE(injector->leftDown());
    EXPECT_EQ(events(), (Lines{"button 3 down", "button 3 up", "button 2 down", "button 2 up", "button 3 down",
                               "button 3 up", "button 1 down", "button 1 up"}));
}

// One relative move from the fake's starting position of 100,100. The monitors are given for each
// row because they decide where the pointer is stopped.
struct MoveCase {
    const char* what;
    std::vector<PixelRect> monitors;
    double dx, dy;
    PixelPoint expected;
};

class RelativeMove : public InputInjectorTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(RelativeMove, AddsTheDeltasAndStaysOnTheDesktop) {
    sink->monitorList = GetParam().monitors;
    send(message::MouseMove{GetParam().dx, GetParam().dy});
    EXPECT_EQ(sink->position, GetParam().expected) << GetParam().what;
}

const std::vector<PixelRect> oneMonitor{{0, 0, 1280, 800}};
const std::vector<PixelRect> twoMonitors{{0, 0, 1280, 800}, {1280, -100, 1920, 1080}};

// The far edge is exclusive: on a monitor 1280 wide, 100 + 5000 stops at 1279. With two monitors
// the bounds are their union, x from 0 to 3199 and y from -100 to 979, so the fourth row ends at
// 3199,-100. Without monitors 100 - 500 gives -400 unchanged. A delta that is not a number
// discards the whole message, including its valid 3 on the other axis.
INSTANTIATE_TEST_SUITE_P(
    Table, RelativeMove,
    ::testing::Values(MoveCase{"unscaled", oneMonitor, 10, -5, {110, 95}},
                      MoveCase{"past the bottom right stops one pixel inside", oneMonitor, 5000, 5000, {1279, 799}},
                      MoveCase{"past the top left stops on the edge", oneMonitor, -5000, -5000, {0, 0}},
                      MoveCase{"the union of the monitors", twoMonitors, 5000, -5000, {3199, -100}},
                      MoveCase{"no monitor: no clamping", {}, -500, 0, {-400, 100}},
                      MoveCase{"not finite: nothing", oneMonitor, std::nan(""), 3, {100, 100}}));

// Ten moves of 0.4 and -0.3 add up to 4 and -3, so the pointer goes from 100,100 to 104,97.
// Rounding each move alone would leave it where it was.
TEST_F(InputInjectorTest, FractionsOfAPixelAddUp) {
    for (int i = 0; i < 10; ++i) send(message::MouseMove{0.4, -0.3});
    EXPECT_EQ(sink->position, (PixelPoint{104, 97}));
    // Someone else moved the pointer: the leftover fraction is dropped.
    sink->position = {500, 500};
    send(message::MouseMove{0.4, 0});
    EXPECT_EQ(sink->position, (PixelPoint{500, 500}));
}

// A position as fractions of the display, 0 to 1 on each axis, and the pixel it must land on.
struct AbsoluteCase {
    double x, y;
    PixelPoint expected;
};

class AbsoluteMove : public InputInjectorTest, public ::testing::WithParamInterface<AbsoluteCase> {};

// The display starts at 100,50 rather than at the origin, so a result that forgot to add the
// offset would fail in each row. The rebuild is what hands the geometry to the injector.
TEST_P(AbsoluteMove, LandsOnTheDisplayUpToItsLastPixel) {
    geometry = PixelRect{100, 50, 800, 600};
    rebuild();
    send(message::MouseTo{GetParam().x, GetParam().y});
    EXPECT_EQ(sink->position, GetParam().expected);
}

// The middle is 100 + 0.5 * 800 = 500 and 50 + 0.5 * 600 = 350. A fraction of 1 would give
// 900,650, one past the display, and is held at 899,649. Values outside 0 to 1 are clamped first,
// so -3 acts as 0 and 7 as 1.
INSTANTIATE_TEST_SUITE_P(Table, AbsoluteMove,
                         ::testing::Values(AbsoluteCase{0.5, 0.5, {500, 350}}, AbsoluteCase{0, 0, {100, 50}},
                                           AbsoluteCase{1, 1, {899, 649}}, AbsoluteCase{-3, 7, {100, 649}},
                                           AbsoluteCase{0.999999, 0.25, {899, 200}}));

// With no geometry service the fractions are taken over the sink's main monitor. When that is
// missing too there is nothing to scale by, and the message must have no effect rather than move
// to a made-up point.
TEST_F(InputInjectorTest, AbsoluteMoveWithoutACapturedDisplayUsesTheMainMonitor) {
    sink->main = PixelRect{0, 0, 1280, 800};
    send(message::MouseTo{1, 1});
    EXPECT_EQ(sink->position, (PixelPoint{1279, 799}));
    sink->main.reset();
    sink->clearEvents();
    send(message::MouseTo{0.5, 0.5});
    EXPECT_EQ(events(), Lines{});
}

// A wheel notch in X is a press and release of a button, so this gives the lines expected for a
// number of notches: presses(4, 2) is down, up, down, up on button 4.
Lines presses(unsigned button, int count) {
    Lines out;
    for (int i = 0; i < count; ++i) {
        out.push_back("button " + std::to_string(button) + " down");
        out.push_back("button " + std::to_string(button) + " up");
    }
    return out;
}

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One pixel per notch makes the rounding visible as a number of presses. Halves go away from zero
// in both directions: -2.5 becomes 3 notches down and 2.5 becomes 3 to the left, then 1.4 becomes
// 1 up and -1.5 becomes 2 to the right. Buttons 4 to 7 stand for up, down, left and right.
TEST_F(InputInjectorTest, ScrollRoundsHalvesAwayFromZeroOnBothAxes) {
    options.pixelsPerNotch = 1;
    rebuild();
    send(message::Scroll{2.5, -2.5});
    // Vertical first (wheel 1 = -3: down), then horizontal (wheel 2 = 3: left).
    EXPECT_EQ(events(), concat(presses(5, 3), presses(6, 3)));
    sink->clearEvents();
    send(message::Scroll{-1.5, 1.4});
    EXPECT_EQ(events(), concat(presses(4, 1), presses(7, 2)));
}

// Uses the default notch size, at which 30 pixels make two notches and 10 make none. Pixels that
// do not fill a notch are carried over to the next message, so slow scrolling is not lost.
TEST_F(InputInjectorTest, ScrollPixelsBecomeNotches) {
    send(message::Scroll{0, 30});
    EXPECT_EQ(events(), presses(4, 2));
    sink->clearEvents();
    send(message::Scroll{0, 10});
    EXPECT_EQ(events(), Lines{});
    send(message::Scroll{0, 10});
    EXPECT_EQ(events(), presses(4, 1)) << "the remainder of 10 and 10 makes a notch";
    sink->clearEvents();
    // Each axis is judged alone: the infinite horizontal value is dropped while the vertical one
    // still scrolls, capped at the limit for one message.
    send(message::Scroll{std::numeric_limits<double>::infinity(), 1e300});
    EXPECT_EQ(events(), presses(4, options.maxNotchesPerMessage)) << "a huge value is capped, infinity dropped";
    sink->clearEvents();
    // A full notch down from -15 shows that the capped message left no upward remainder large
    // enough to swallow the next one.
    send(message::Scroll{std::nan(""), -15});
    EXPECT_EQ(events(), presses(5, 1));
}

// A sequence of key messages, each with a key code, a down flag and a modifier word, and the X key
// lines it must give.
struct KeyCase {
    const char* what;
    std::vector<message::Key> keys;
    Lines expected;
};

class KeyEvents : public InputInjectorTest, public ::testing::WithParamInterface<KeyCase> {};

// Each row releases what it presses, so apart from the order of events nothing may be held at the
// end. A modifier left down would change whatever the user types next.
TEST_P(KeyEvents, PressTheKeyWithExactlyTheFlagsModifiers) {
    for (const auto& k : GetParam().keys) send(k);
    EXPECT_EQ(events(), GetParam().expected) << GetParam().what;
    EXPECT_EQ(sink->held(), Lines{}) << GetParam().what;
}

// Modifiers follow the word in the latest message. In the row where it replaces every modifier,
// the first key goes down with Shift (50); the second message carries Command, so 50 goes up and
// Control (37) goes down before key 39. The release of key 39 carries no flags, so 37 is let go
// before it. A modifier pressed as its own key is held by that key, so a matching flag adds no
// second press.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyEvents,
    ::testing::Values(
        KeyCase{"right arrow", {{124, true, 0}, {124, false, 0}}, {"key 114 down", "key 114 up"}},
        KeyCase{"Command-C is Control-C",
                {{8, true, 0x100000}, {8, false, 0x100000}},
                {"key 37 down", "key 54 down", "key 54 up", "key 37 up"}},
        KeyCase{"Shift, Option and Control",
                {{0, true, 0x20000 | 0x80000 | 0x40000}, {0, false, 0x20000 | 0x80000 | 0x40000}},
                {"key 37 down", "key 50 down", "key 64 down", "key 38 down", "key 38 up", "key 37 up", "key 50 up",
                 "key 64 up"}},
        KeyCase{"the received word replaces every modifier",
                {{0, true, 0x20000}, {1, true, 0x100000}, {1, false, 0}, {0, false, 0}},
                {"key 50 down", "key 38 down", "key 50 up", "key 37 down", "key 39 down", "key 37 up", "key 39 up",
                 "key 38 up"}},
        KeyCase{"other flag bits are ignored", {{49, true, 0x10000 | 0x800000 | 0x100}, {49, false, 0}},
                {"key 65 down", "key 65 up"}},
        KeyCase{"a modifier key of its own stays down until released",
                {{56, true, 0x20000}, {0, true, 0x20000}, {0, false, 0x20000}, {56, false, 0}},
                {"key 50 down", "key 38 down", "key 38 up", "key 50 up"}},
        KeyCase{"a held modifier key covers its flag", {{60, true, 0x20000}, {0, true, 0x20000}, {0, false, 0}, {60, false, 0}},
                {"key 62 down", "key 38 down", "key 38 up", "key 62 up"}},
        KeyCase{"right Option is Alt_L", {{61, true, 0x80000}, {61, false, 0}}, {"key 64 down", "key 64 up"}},
        KeyCase{"Caps Lock and fn are not pressed", {{57, true, 0}, {57, false, 0}, {63, true, 0}, {63, false, 0}}, {}},
        KeyCase{"keypad digits lock Num Lock for the press",
                {{83, true, 0}, {83, false, 0}},
                {"locks num", "key 87 down", "locks", "locks num", "key 87 up", "locks"}},
        KeyCase{"keypad Enter needs no Num Lock", {{76, true, 0}, {76, false, 0}}, {"key 104 down", "key 104 up"}}));

// The user's keyboard locks: Caps Lock and Shift Lock are set aside (and Num Lock locked for a
// keypad digit) only while the phone's keys are pressed, and the user's own locks come back.

/// A parameterised row's name from its description: its letters and digits.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row>& row) {
    // GoogleTest accepts only letters, digits and underscores in a parameterised test's name, and
    // the names must be unique within the suite. "a key under Shift Lock" becomes
    // "akeyunderShiftLock", so two descriptions that differ only in spaces or punctuation would
    // clash.
    std::string name;
    for (char c : std::string(row.param.what)) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // holds for bytes above 127 where char is signed.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

// Keeps only the lines that report a change of the keyboard locks, in their order, so a test can
// tell whether the locks were touched at all.
Lines lockLines(const Lines& events) {
    Lines out;
    for (const auto& line : events) {
        if (line.rfind("locks", 0) == 0) out.push_back(line);
    }
    return out;
}

// The locks are given in the order Caps Lock, Shift Lock, Num Lock. The failing key is one that
// the row's messages press, so the failure comes while the locks are set aside.
struct FailingPressCase {
    const char* what;
    KeyboardLocks user;
    std::vector<TetherMessage> messages;
    XKeyCode failing;
};

class LocksAfterAFailingPress : public InputInjectorTest, public ::testing::WithParamInterface<FailingPressCase> {};

// A press that fails halfway must not skip putting the locks back. The second check keeps the
// first honest: if the injector never touched the locks, they would equal the user's without any
// restoring.
TEST_P(LocksAfterAFailingPress, AreTheUsersAgain) {
    const auto& row = GetParam();
    sink->lockState = row.user;
    sink->failingKey = row.failing;
    for (const auto& m : row.messages) send(m);
    EXPECT_EQ(sink->lockState, row.user) << row.what;
    EXPECT_FALSE(lockLines(events()).empty()) << row.what << ": the locks were set aside at all";

    // The queue goes on, and the next key finds the user's locks again.
    sink->failingKey.reset();
    sink->clearEvents();
    send(message::Key{0, true, 0});
    send(message::Key{0, false, 0});
    EXPECT_EQ(sink->lockState, row.user) << row.what;
    EXPECT_EQ(sink->held(), Lines{}) << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocksAfterAFailingPress,
    ::testing::Values(
        FailingPressCase{"typed text under Caps Lock", {true, false, false}, {message::Text{"ab"}}, XKeyCode{56}},
        FailingPressCase{"a key under Shift Lock", {false, true, false}, {message::Key{11, true, 0}}, XKeyCode{56}},
        FailingPressCase{"a shortcut under Caps Lock and Num Lock",
                         {true, false, true},
                         {message::Shortcut{"b", 0x100000}},
                         XKeyCode{56}},
        FailingPressCase{"a keypad digit under Caps Lock", {true, false, false}, {message::Key{83, true, 0}}, XKeyCode{87}},
        FailingPressCase{"a paste under Caps Lock", {true, false, false}, {message::PasteText{"x"}}, XKeyCode{55}}),
    rowName<FailingPressCase>);

// What cannot be read cannot be restored, so no lock may be changed here, not even Num Lock for
// the keypad digit.
TEST_F(InputInjectorTest, LocksThatCannotBeReadAreLeftAlone) {
    // Caps Lock and Num Lock are on, but the keyboard's state cannot be read.
    sink->lockState = {true, false, true};
    sink->locksReadable = false;
    send(message::Key{83, true, 0});
    send(message::Key{83, false, 0});
    send(message::Text{"ab"});
    send(message::Shortcut{"b", 0x100000});
    EXPECT_EQ(lockLines(events()), Lines{});
    EXPECT_EQ(sink->lockState, (KeyboardLocks{true, false, true}));
    // The keys themselves are still pressed.
    const auto pressed = events();
    for (const char* key : {"key 87 down", "key 38 down", "key 56 down"}) {
        EXPECT_NE(std::find(pressed.begin(), pressed.end(), key), pressed.end()) << key;
    }
}

// Locks to start with, the messages to send, and the locks that the user toggles in the middle of
// them. The expected state combines the user's first locks with that toggle.
struct ToggleCase {
    const char* what;
    KeyboardLocks user;
    std::vector<TetherMessage> messages;
    /// When this key goes down the user presses the locks named here.
    XKeyCode at;
    KeyboardLocks toggled;
    KeyboardLocks expected;
};

class LocksToggledMeanwhile : public InputInjectorTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(LocksToggledMeanwhile, StayAsTheUserLeftThem) {
    const auto& row = GetParam();
    sink->lockState = row.user;
    bool done = false;
    // Plays the user's part from inside the key press, the moment when the injector has its own
    // locks in place. It acts once only, since a second press of the same key would toggle the
    // lock back.
    sink->onKey = [&](XKeyCode code, bool down) {
        if (done || !down || code != row.at) return;
        done = true;
        if (row.toggled.capsLock) sink->lockState.capsLock = !sink->lockState.capsLock;
        if (row.toggled.shiftLock) sink->lockState.shiftLock = !sink->lockState.shiftLock;
        if (row.toggled.numLock) sink->lockState.numLock = !sink->lockState.numLock;
    };
    for (const auto& m : row.messages) send(m);
    // Without this a row whose key was never pressed would pass with no toggle having happened.
    ASSERT_TRUE(done) << row.what;
    EXPECT_EQ(sink->lockState, row.expected) << row.what;
}

// Only the locks the injector changed are its own to put back. In the first row Caps Lock is off
// for the text when the user turns Num Lock on, and the end state has both: Caps Lock restored,
// Num Lock as the user left it. Writing back the whole first state would turn Num Lock off again.
// In the third row Num Lock, locked for the digit, goes off again while the user's new Caps Lock
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, LocksToggledMeanwhile,
    ::testing::Values(
        ToggleCase{"Num Lock on while Caps Lock is set aside for a text",
                   {true, false, false}, {message::Text{"abc"}}, XKeyCode{56}, {false, false, true}, {true, false, true}},
        ToggleCase{"Num Lock off while Caps Lock is set aside for a text",
                   {true, false, true}, {message::Text{"abc"}}, XKeyCode{56}, {false, false, true}, {true, false, false}},
        ToggleCase{"Caps Lock on while Num Lock is locked for a keypad digit",
                   {false, false, false}, {message::Key{83, true, 0}, message::Key{83, false, 0}}, XKeyCode{87},
                   {true, false, false}, {true, false, false}},
        ToggleCase{"Caps Lock pressed again while it is set aside",
                   {true, false, false}, {message::Text{"abc"}}, XKeyCode{56}, {true, false, false}, {true, false, false}},
        ToggleCase{"Shift Lock on while Caps Lock is set aside",
                   {true, false, false}, {message::Text{"abc"}}, XKeyCode{56}, {false, true, false}, {true, true, false}}),
    rowName<ToggleCase>);

// With the evdev numbering unavailable, fixed key codes would press the wrong keys, so a key is
// looked up by its symbol. A symbol that the keymap lacks is skipped, and its Command modifier is
// not pressed either.
TEST_F(InputInjectorTest, WithoutEvdevKeycodesKeysAreFoundByTheirSymbol) {
    sink->evdev = false;
    sink->extraKeys[0xffc2] = XKeyCode{200};  // F5
    send(message::Key{96, true, 0});
    send(message::Key{96, false, 0});
    send(message::Key{12, true, 0x100000});  // Q: not in this keymap, nothing is pressed
    EXPECT_EQ(events(), (Lines{"key 200 down", "key 200 up"}));
}

// Symbols missing from the keymap are bound to spare keys, from 255 downwards, in one change
// before the first press. Latin-1 characters use their own code, so á is e1; others are 0x1000000
// plus the code point, so U+2713 is 1002713. Shift is held for the capital alone, and the control
// character at the end types nothing.
TEST_F(InputInjectorTest, TypesTextThroughTheKeymapAndSpareKeys) {
    send(message::Text{"Olá ✓\r\n\x01"});
    EXPECT_EQ(events(), (Lines{"bind e1->255 1002713->254",
                               "key 50 down", "key 32 down", "key 32 up",  // O with Shift
                               "key 50 up", "key 46 down", "key 46 up",    // l
                               "key 255 down", "key 255 up",               // á
                               "key 65 down", "key 65 up",                 // space
                               "key 254 down", "key 254 up",               // ✓
                               "key 36 down", "key 36 up"}));              // one Return for CR LF
    EXPECT_EQ(settles.load(), 1) << "clients get time to load the changed keymap before the presses";
    // A window that reads its events late looks the keys up in the keymap as it is then.
    EXPECT_EQ(sink->bound(), (std::map<std::uint8_t, KeySym>{{255, 0xe1}, {254, 0x1002713}}));
}

// Lines that bind keys, with how many keys were pressed after each (down events).
std::vector<std::pair<std::string, int>> bindsAndPresses(const Lines& lines) {
    // Counts apply to the latest bind line; presses before the first one are left out. Lines that
    // start with "unbind" do not match, and a Shift press counts like any other key.
    std::vector<std::pair<std::string, int>> out;
    for (const auto& line : lines) {
        if (line.rfind("bind", 0) == 0) out.emplace_back(line, 0);
        if (!out.empty() && line.rfind("key ", 0) == 0 && line.ends_with(" down")) ++out.back().second;
    }
    return out;
}

// Text is worked off in runs of at most 16 UTF-16 units, each run binding the symbols it still
// lacks. The first text has 16, 16 and 8 units, hence three binds.
TEST_F(InputInjectorTest, TypesInRunsOfSixteenUnitsWithoutSplittingAPair) {
    // 40 units whose runs each need a symbol of their own: runs of 16, 16 and 8.
    std::string text;
    for (const char* c : {"é", "è", "ê"}) {
        for (int i = 0; i < (std::string_view(c) == "ê" ? 8 : 16); ++i) text += c;
    }
    send(message::Text{text});
    EXPECT_EQ(bindsAndPresses(events()), (std::vector<std::pair<std::string, int>>{
                                             {"bind e9->255", 16}, {"bind e8->254", 16}, {"bind ea->253", 8}}));

    sink->clearEvents();
    text.clear();
    // Fifteen single units and an emoji of two make 17, one too many for a run. The emoji moves
    // whole to the second run with the x, giving 15 and 2 presses. Binding goes on at 252 because
    // 255 to 253 are still lent from the text before.
    for (int i = 0; i < 15; ++i) text += "ü";
    text += "🎉x";
    send(message::Text{text});
    EXPECT_EQ(bindsAndPresses(events()),
              (std::vector<std::pair<std::string, int>>{{"bind fc->252", 15}, {"bind 101f389->251", 2}}))
        << "the emoji does not fit in the first run";
}

// Keys stay lent after typing. The text put é on 255 and the media key took 254, so afterwards
// only ✓ needs a bind, on 253. One settle pause for one keymap change shows that reuse costs no
// waiting.
TEST_F(InputInjectorTest, ASymbolLentBeforeIsTypedOnTheSameKeyWithoutAKeymapChange) {
    send(message::Text{"é"});
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    sink->clearEvents();
    settles = 0;
    send(message::Text{"✓é"});
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    EXPECT_EQ(events(), (Lines{"bind 1002713->253", "key 253 down", "key 253 up", "key 255 down", "key 255 up",
                               "key 254 down", "key 254 up"}));
    EXPECT_EQ(settles.load(), 1);
}

// A place is one key either without or with Shift, written as "e9/e8" in a bind line. With a
// single spare key there are two places, and a third symbol has to replace one of them.
TEST_F(InputInjectorTest, EachKeyLendsTwoPlacesAndWithoutAFreeOneThePlacePressedLongestAgoTakesTheNewSymbol) {
    useFakeTime();
    sink->freeKeyCount = 1;
    send(message::Text{"é"});
    send(message::Text{"è"});
    EXPECT_EQ(events(), (Lines{"bind e9->255", "key 255 down", "key 255 up",  //
                               "bind e9/e8->255", "key 50 down", "key 255 down", "key 255 up", "key 50 up"}))
        << "the second symbol goes to the same key, typed with Shift";
    send(message::Text{"é"});  // now è's place is the one pressed longest ago
    // Lets the full read time pass, so the replacement that follows shows the choice of place
    // without a wait line.
    advance(std::chrono::milliseconds(250));
    sink->clearEvents();
    send(message::Text{"ê"});
    EXPECT_EQ(events(), (Lines{"bind e9/ea->255", "key 50 down", "key 255 down", "key 255 up", "key 50 up"}));
    // The sink resolves each press to its symbol at the time of the press, and this record is not
    // emptied by clearEvents, so it covers all four texts.
    EXPECT_EQ(sink->typed(), (std::vector<KeySym>{0xe9, 0xe8, 0xe9, 0xea}));
}

// A window reads a key through the keymap as it is when the window reads the press: a place
// pressed a moment ago keeps its symbol until windows have had the time to read it.
TEST_F(InputInjectorTest, APlacePressedJustNowTakesAnotherSymbolOnlyAfterTheReadTime) {
    useFakeTime();
    sink->freeKeyCount = 1;
    send(message::Text{"éè"});
    // 100 of the 250 ms have passed since é was pressed, so the injector has to wait for the
    // remaining 150.
    advance(std::chrono::milliseconds(100));
    sink->clearEvents();
    send(message::Text{"ê"});
    EXPECT_EQ(events(), (Lines{"wait 150ms", "bind ea/e8->255", "key 255 down", "key 255 up"}))
        << "é's place, pressed first, waits out the rest of the read time";

    // Once the read time has passed, no wait.
    advance(std::chrono::milliseconds(250));
    sink->clearEvents();
    // By now è's place is the one pressed longest ago, as é's was taken over by ê. The new symbol
    // therefore goes to the Shift place and ê keeps its own.
    send(message::Text{"ü"});
    EXPECT_EQ(events(), (Lines{"bind ea/fc->255", "key 50 down", "key 255 down", "key 255 up", "key 50 up"}));
}

// Nine letters share two places, typed as αβ, γδ, εζ, αβ and γ. That is five steps with four waits
// between them; the spaces have a key of their own and need no place.
TEST_F(InputInjectorTest, ARunThatNeedsMoreKeysThanTheDisplayLendsIsTypedWholeInSteps) {
    tetherkit::CapturingLogSink logs;
    useFakeTime();
    sink->freeKeyCount = 1;
    send(message::Text{"αβγ δεζ αβγ"});
    std::vector<KeySym> expected;
    for (char32_t c : std::u32string_view(U"αβγ δεζ αβγ")) expected.push_back(c == U' ' ? ' ' : 0x1000000 + c);
    EXPECT_EQ(sink->typed(), expected);
    // Two places at a time: each new pair of symbols waits for the pair before it to be read.
    Lines waits;
    for (const auto& line : events()) {
        if (line.starts_with("wait")) waits.push_back(line);
    }
    EXPECT_EQ(waits, Lines(4, "wait 250ms"));
    EXPECT_TRUE(logs.linesStartingWith("PocketSteer: no free key").empty()) << "nothing is left out";
}

// A window that answers pings says when it has read its keys: its places are free again as soon
// as it has answered, with no read time; and after a keymap change, its answer ends the settle
// time.
TEST_F(InputInjectorTest, AWindowsAnswerFreesItsPlacesAtOnce) {
    useFakeTime();
    sink->freeKeyCount = 1;
    // A focused window that answers pings replaces the fixed read time. The clock stands still in
    // this test, so a remaining dependence on time would show up as a wait line.
    sink->focus = 7;
    send(message::Text{"éè"});
    sink->clearEvents();
    send(message::Text{"ê"});
    EXPECT_EQ(events(), (Lines{"ask 7 for 5000ms", "answered 7", "bind ea/e8->255", "ask 7 for 20ms", "answered 7",
                               "key 255 down", "key 255 up"}));
    EXPECT_EQ(sink->typed(), (std::vector<KeySym>{0xe9, 0xe8, 0xea}));
    // The answer to the 20 ms question takes the place of the settle pause, so the settle function
    // is not called at all.
    EXPECT_EQ(settles.load(), 0);
}

// The focus moves while the phone types: a place waits for the window that had the focus when it
// was pressed, even when another window has read its keys.
TEST_F(InputInjectorTest, APlaceWaitsForTheWindowThatHadTheFocusAtItsPress) {
    useFakeTime();
    sink->freeKeyCount = 1;
    sink->focus = 7;
    send(message::Text{"é"});
    sink->focus = 8;
    send(message::Text{"è"});
    // Window 7 is busy; window 8 answers.
    sink->answer = [](std::span<const InputReader> readers, std::chrono::milliseconds) {
        std::vector<InputReader> answered;
        for (InputReader reader : readers) {
            if (reader == 8) answered.push_back(reader);
        }
        return answered;
    };
    sink->clearEvents();
    send(message::Text{"ê"});
    EXPECT_EQ(events(), (Lines{"ask 7 8 for 5000ms", "answered 8", "bind e9/ea->255", "ask 8 for 20ms", "answered 8",
                               "key 50 down", "key 255 down", "key 255 up", "key 50 up"}))
        << "é's place, pressed longest ago, still waits for window 7";
    EXPECT_EQ(sink->typed(), (std::vector<KeySym>{0xe9, 0xe8, 0xea}));
}

// A window that does not answer within the bound is hung: what needs its places is left out, never
// typed on a key it may still read, and it is not waited for again until as long has passed.
TEST_F(InputInjectorTest, AWindowThatDoesNotAnswerWithinTheBoundLosesWhatNeedsItsPlaces) {
    tetherkit::CapturingLogSink logs;
    useFakeTime();
    sink->freeKeyCount = 1;
    sink->focus = 7;
    send(message::Text{"éè"});
    // A hung window: the whole timeout passes on the fake clock and nobody has answered.
    sink->answer = [this](std::span<const InputReader>, std::chrono::milliseconds timeout) {
        advance(timeout);
        return std::vector<InputReader>{};
    };
    sink->clearEvents();
    // The first ê costs the full 5000 ms and is then left out, while the a, which needs no place,
    // is still typed. The second ê is dropped without another question, so one message cannot
    // block the queue twice.
    send(message::Text{"êaê"});
    EXPECT_EQ(events(), (Lines{"ask 7 for 5000ms", "answered", "key 38 down", "key 38 up"}));
    // 4000 ms after the failed wait is still less than the 5000 that were waited, so this ê is
    // dropped silently and the number of events stays at four.
    advance(std::chrono::milliseconds(4000));
    send(message::Text{"ê"});
    EXPECT_EQ(events().size(), 4u) << "a hung window is not waited for again at once";
    EXPECT_EQ(sink->typed(), (std::vector<KeySym>{0xe9, 0xe8, 'a'}));
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: a window did not say in time").size(), 1u);

    // As long again as it was waited for, it is asked again.
    advance(std::chrono::milliseconds(1000));
    sink->answer = [](std::span<const InputReader> readers, std::chrono::milliseconds) {
        return std::vector<InputReader>(readers.begin(), readers.end());
    };
    sink->clearEvents();
    send(message::Text{"ê"});
    EXPECT_EQ(events(), (Lines{"ask 7 for 5000ms", "answered 7", "bind ea/e8->255", "ask 7 for 20ms", "answered 7",
                               "key 255 down", "key 255 up"}));
    EXPECT_EQ(sink->typed(), (std::vector<KeySym>{0xe9, 0xe8, 'a', 0xea}));
}

// A media key must arrive without Shift, so it cannot use a key's Shift place. Although that place
// is free here, the injector waits the full read time and takes é's place instead.
TEST_F(InputInjectorTest, AMediaKeyIsLentAPlaceWithoutShiftOnly) {
    useFakeTime();
    sink->freeKeyCount = 1;
    send(message::Text{"é"});
    sink->clearEvents();
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    EXPECT_EQ(events(), (Lines{"wait 250ms", "bind 1008ff02->255", "key 255 down", "key 255 up"}));

    // A Shift place that windows have read is of no use to it: it waits for the other place.
    send(message::Text{"è"});  // the key's Shift place
    advance(std::chrono::milliseconds(250));
    send(message::Text{"é"});
    sink->clearEvents();
    // The Shift place has been readable for 250 ms by now, but é was pressed just before on the
    // place without Shift. The media key waits for that one, and è stays bound beside it.
    send(message::Media{tetherkit::MediaKey::brightnessDown});
    EXPECT_EQ(events(), (Lines{"wait 250ms", "bind 1008ff03/e8->255", "key 255 down", "key 255 up"}));
}

// A character that cannot be typed is skipped and the rest of the text goes on, so "aéb" types a
// and b. The log line appears once, not for each character or message.
TEST_F(InputInjectorTest, WithoutFreeKeysOnlyTheKeymapsCharactersAreTypedAndTheLossIsLoggedOnce) {
    tetherkit::CapturingLogSink logs;
    sink->freeKeyCount = 0;
    send(message::Text{"aéb"});
    send(message::Text{"éa"});
    EXPECT_EQ(events(), (Lines{"key 38 down", "key 38 up", "key 56 down", "key 56 up", "key 38 down", "key 38 up"}));
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: no free key to type some characters").size(), 1u);
    sink->clearEvents();
    sink->freeKeyCount = 64;
    // Keys are now available but the display refuses to change them. The text goes on as before,
    // and as 255 was not taken, the media key tries the same key again.
    sink->bindable = false;
    send(message::Text{"aé"});
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    EXPECT_EQ(events(), (Lines{"bind e9->255 refused", "key 38 down", "key 38 up", "bind 1008ff02->255 refused"}));
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: no free key to type some characters").size(), 1u);
    EXPECT_TRUE(sink->bound().empty());
}

// A layout switch rewrites the keymap: a key lent before may hold nothing now, or a symbol of the
// new layout, which is not ours to take.
TEST_F(InputInjectorTest, AKeyThatLostItsSymbolIsNeitherReusedNorTakenBack) {
    useFakeTime();
    sink->freeKeyCount = 3;
    send(message::Text{"é✓"});  // 255, 254
    // After this 255 has lost its symbol and 254 holds a q that belongs to the layout. A stale
    // record of lent keys would type nothing for é and a q for ✓.
    sink->rewriteKeymap({{254, 'q'}});
    sink->clearEvents();
    send(message::Text{"é✓"});
    EXPECT_EQ(events(), (Lines{"bind e9->255 1002713->253", "key 255 down", "key 255 up", "key 253 down",
                               "key 253 up"}));
    // No free place is left for the third symbol: a lent place takes it, never the layout's key.
    sink->clearEvents();
    // ü and ö take the two remaining Shift places under one press of Shift. The third symbol has
    // no free place, so it waits and replaces é, the symbol pressed longest ago.
    send(message::Text{"üöß"});
    EXPECT_EQ(events(), (Lines{"bind e9/fc->255 1002713/f6->253", "key 50 down", "key 255 down", "key 255 up",
                               "key 253 down", "key 253 up", "key 50 up", "wait 250ms", "bind df/fc->255",
                               "key 255 down", "key 255 up"}))
        << "Shift is let go while the text waits";
    sink->clearEvents();
    // Only the keys that still carry the injector's own symbols are given back. Key 254 is left
    // out, since clearing it would take a key away from the user's layout.
    injector.reset();
    EXPECT_EQ(events(), (Lines{"unbind 253 255"}));
    EXPECT_EQ(sink->bound(), (std::map<std::uint8_t, KeySym>{{254, 'q'}}));
}

TEST_F(InputInjectorTest, LentKeysAreGivenBackOnceTypingWasIdleAndWhenTheInjectorEnds) {
    // A clock that stands still: the timer comes round again and again, but no time passes.
    options.spareKeyIdle = std::chrono::milliseconds(5);
    useFakeTime();
    send(message::Text{"é"});
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    // A real pause, long enough for the 5 ms timer to come due several times. The idle time is
    // measured on the fake clock, which has not moved, so both keys must still be lent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    injector->drain();
    EXPECT_EQ(sink->bound().size(), 2u) << "given back while typing was not idle";

    sink->clearEvents();
    advance(std::chrono::milliseconds(5));
    // The timer runs in real time on its own, so the test polls for the result instead of
    // expecting it right after the clock has moved.
    ASSERT_TRUE(testing::eventually([&] { return sink->bound().empty(); }));
    EXPECT_EQ(events(), (Lines{"unbind 255 254"}));

    // The end of the injector gives the keys back at once. (A timer that is never due: one that
    // runs holds the injector, which would then end on the queue, after the check.)
    options.spareKeyIdle = std::chrono::hours(1);
    rebuild();
    send(message::Text{"é"});
    ASSERT_EQ(sink->bound().size(), 1u);
    injector.reset();
    EXPECT_TRUE(sink->bound().empty());
}

// The limit itself is still typed: eight characters give eight presses and eight releases, 16
// lines. The ninth turns the text into a paste, with Control and V and the user's clipboard put
// back later.
TEST_F(InputInjectorTest, LongTextIsPastedInsteadOfTyped) {
    options.typedTextLimit = 8;
    rebuild();
    clipboard->content = "mine";
    send(message::Text{"abcabcabc"});
    EXPECT_EQ(clipboard->content, "abcabcabc");
    EXPECT_TRUE(clipboard->transient);
    EXPECT_EQ(events(), (Lines{"key 37 down", "key 55 down", "key 55 up", "key 37 up"}));
    main->fireDelayed();
    EXPECT_EQ(clipboard->content, "mine");

    sink->clearEvents();
    send(message::Text{"abcabcab"});
    EXPECT_EQ(events().size(), 16u) << "eight characters are still typed";
}

TEST_F(InputInjectorTest, ShortcutsUseTheLayoutTable) {
    send(message::Shortcut{"?", 0});
    EXPECT_EQ(events(), (Lines{"key 50 down", "key 61 down", "key 61 up", "key 50 up"}));
    sink->clearEvents();
    // The capital letter only names the key: Command-A becomes Control with key 38 and no Shift.
    // The question mark above does need Shift, because the layout has it on the upper level.
    send(message::Shortcut{"A", 0x100000});
    EXPECT_EQ(events(), (Lines{"key 37 down", "key 38 down", "key 38 up", "key 37 up"}));
    sink->clearEvents();
    // An empty shortcut, an emoji and a letter the layout lacks are dropped. Unlike text, a
    // shortcut does not borrow a spare key for them.
    send(message::Shortcut{"", 0x100000});
    send(message::Shortcut{"😀", 0});
    send(message::Shortcut{"é", 0});
    EXPECT_EQ(events(), Lines{});

    // The layout changes under a running injector with no rebuild, and the same character must
    // then be found on its new key, 58 instead of 61.
    sink->useLayout("fr", "evdev/pc105/fr//:0");
    send(message::Shortcut{"?", 0});
    EXPECT_EQ(events(), (Lines{"key 50 down", "key 58 down", "key 58 up", "key 50 up"}));
    EXPECT_EQ(sink->held(), Lines{});
}

// A symbol that the keymap has is pressed on its own key, 172 here, without a keymap change. One
// that is missing is bound to a spare key first, as for text.
TEST_F(InputInjectorTest, MediaKeysPressTheirSymbols) {
    sink->extraKeys[0x1008FF14] = XKeyCode{172};
    send(message::Media{tetherkit::MediaKey::playPause});
    EXPECT_EQ(events(), (Lines{"key 172 down", "key 172 up"}));
    sink->clearEvents();
    send(message::Media{tetherkit::MediaKey::brightnessUp});
    EXPECT_EQ(events(), (Lines{"bind 1008ff02->255", "key 255 down", "key 255 up"}));
}

// Locking and sleep go to the session, while display sleep and showing the desktop go to the sink.
TEST_F(InputInjectorTest, SystemCommands) {
    tetherkit::CapturingLogSink logs;
    send(message::System{tetherkit::SystemCommand::lockScreen});
    send(message::System{tetherkit::SystemCommand::sleep});
    send(message::System{tetherkit::SystemCommand::displaySleep});
    send(message::System{tetherkit::SystemCommand::showDesktop});
    EXPECT_EQ(session->calls, (Lines{"lock", "suspend"}));
    EXPECT_EQ(events(), (Lines{"display off", "show desktop"}));

    sink->clearEvents();
    // Sent twice because the notice for a command with no counterpart here must be logged once,
    // not at each press.
    for (int i = 0; i < 2; ++i) {
        send(message::System{tetherkit::SystemCommand::missionControl});
        send(message::System{tetherkit::SystemCommand::launchpad});
    }
    EXPECT_EQ(events(), Lines{});
    EXPECT_TRUE(opener->launched.empty());
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: Mission Control").size(), 1u);
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: Launchpad").size(), 1u);
}

// The user folder comes first in the list of roots, so its entry hides the system one and the app
// list shows the ID once. The message carries an ID, not a path: the third one names an existing
// file by a relative path and still launches nothing.
TEST_F(InputInjectorTest, LaunchAppOpensTheEntryOfHighestPrecedence) {
    send(message::LaunchApp{"org.example.Editor.desktop"});
    send(message::LaunchApp{"org.example.Missing.desktop"});
    send(message::LaunchApp{"../user/org.example.Editor.desktop"});
    EXPECT_EQ(opener->launched, (std::vector<std::filesystem::path>{folder_ / "user/org.example.Editor.desktop"}));
    EXPECT_EQ(injector->installedApps(),
              (std::vector<tetherkit::AppEntry>{{"My Editor", "org.example.Editor.desktop"}}));
}

// Records launches from any thread and lets the test wait for them.
class WaitableOpener final : public Opener {
public:
    void openURL(const std::string&) override {}
    void launchApplication(const std::filesystem::path& entry) override {
        // Launches can come from another thread than the one reading the list, so each access
        // holds the mutex, and readers get a copy instead of a reference.
        std::scoped_lock lock(mutex_);
        launched_.push_back(entry);
        changed_.notify_all();
    }
    std::vector<std::filesystem::path> launched() const {
        std::scoped_lock lock(mutex_);
        return launched_;
    }
    /// Waits for `count` launches; the limit only guards against a hang.
    std::vector<std::filesystem::path> waitFor(std::size_t count) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so launches that came earlier are not missed.
        // After the limit it returns what there is, and the caller's comparison then fails instead
        // of hanging.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return launched_.size() >= count; });
        return launched_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::filesystem::path> launched_;
};

TEST_F(InputInjectorTest, LaunchAppIsALookupInTheIndexNotAReadingOfTheFolders) {
    // Changes are read again only after a quiet time this test never reaches: the index stays as
    // first read, so an entry removed since is still found in it, which a reading would miss.
    appOptions.settle = std::chrono::hours(1);
    rebuild();
    std::filesystem::remove(folder_ / "user/org.example.Editor.desktop");
    send(message::LaunchApp{"org.example.Editor.desktop"});
    send(message::System{tetherkit::SystemCommand::launchpad});
    EXPECT_EQ(opener->launched, (std::vector<std::filesystem::path>{folder_ / "user/org.example.Editor.desktop"}));
}

// Holds the first reading of the folders at a gate and launches two apps meanwhile. The first app
// is found in the user folder and the second in the system folder, so the order of the results
// follows the messages and not the folders.
TEST_F(InputInjectorTest, LaunchesBeforeTheFirstReadingWaitForItAndKeepTheirOrder) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    appOptions.beforeReading = [opened] { opened.wait(); };
    writeEntry("system/org.example.Viewer.desktop", "Viewer");
    auto waitable = std::make_shared<WaitableOpener>();
    // Replaces the plain opener, because the launches come once the reading has finished and the
    // test has to wait for them. It must be set before the rebuild that passes it on.
    launcher = waitable;
    // Waiting for the index here would never end, as its reading is blocked until the gate is
    // opened further down.
    rebuild(false);

    // The main queue runs the launch at once here: it must neither read the folders nor wait.
    send(message::LaunchApp{"org.example.Editor.desktop"});
    send(message::LaunchApp{"org.example.Viewer.desktop"});
    EXPECT_EQ(installed->current(), nullptr);
    EXPECT_TRUE(waitable->launched().empty());
    gate.set_value();
    EXPECT_EQ(waitable->waitFor(2), (std::vector<std::filesystem::path>{folder_ / "user/org.example.Editor.desktop",
                                                                       folder_ / "system/org.example.Viewer.desktop"}));
}

// A link as the phone sends it and what is left of it after cleaning; nullopt means that it is
// refused.
struct LinkCase {
    const char* text;
    std::optional<std::string> expected;
};

class CleanLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CleanLink, KeepsWebAndMailLinksOnly) {
    EXPECT_EQ(InputInjector::cleanURL(GetParam().text), GetParam().expected) << GetParam().text;
}

// Text without a scheme gets https, surrounding white space is cut off and the scheme is put in
// lower case. Schemes other than http, https and mailto are refused, as are a host with a space in
// it and an address whose bracket is not closed.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanLink,
    ::testing::Values(LinkCase{"example.com/a?b=c", "https://example.com/a?b=c"},
                      LinkCase{"  mailto:ana@example.com \n", "mailto:ana@example.com"},
                      LinkCase{"http://example.com", "http://example.com"},
                      LinkCase{"HTTPS://example.com/x", "https://example.com/x"},
                      LinkCase{"ftp://example.com/file", std::nullopt},
                      LinkCase{"file:///etc/passwd", std::nullopt},
                      LinkCase{"javascript://alert(1)", std::nullopt},
                      LinkCase{"http://exa mple.com", std::nullopt},
                      LinkCase{"http://[::1", std::nullopt}));

// The opener gets the cleaned form and not the phone's text, and the refused link does not reach
// it at all.
TEST_F(InputInjectorTest, OpenURLHandsTheCleanedLinkToTheOpener) {
    send(message::OpenURL{" example.com "});
    send(message::OpenURL{"file:///etc/passwd"});
    EXPECT_EQ(opener->urls, Lines{"https://example.com"});
}

// Unlike a paste, this leaves nothing to undo: the text is not marked transient and no restore is
// queued.
TEST_F(InputInjectorTest, SetClipboardReplacesTheTextForGood) {
    clipboard->content = "mine";
    send(message::SetClipboard{"from the phone"});
    EXPECT_EQ(clipboard->content, "from the phone");
    EXPECT_FALSE(clipboard->transient);
    EXPECT_EQ(main->delayedCount(), 0u);
}

// The clipboard holds the pasted text while the target window reads it, and the user's text
// returns 600 ms later. The restored text is no longer marked transient.
TEST_F(InputInjectorTest, PasteRestoresThePreviousTextAfterTheDelay) {
    clipboard->content = "mine";
    send(message::PasteText{"pasted"});
    EXPECT_EQ(clipboard->content, "pasted");
    EXPECT_TRUE(clipboard->transient);
    EXPECT_EQ(events(), (Lines{"key 37 down", "key 55 down", "key 55 up", "key 37 up"}));
    EXPECT_EQ(main->delays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(600)});
    main->fireDelayed();
    EXPECT_EQ(clipboard->content, "mine");
    EXPECT_FALSE(clipboard->transient);

    // No text is a state of its own and must come back as such, not as an empty string or as the
    // pasted text.
    clipboard->content.reset();
    send(message::PasteText{"again"});
    main->fireDelayed();
    EXPECT_EQ(clipboard->content, std::nullopt) << "with no text before, it is empty afterwards";
}

// The second paste starts while the clipboard still holds "first", so saving the content again
// would lose "mine". The saved text stays "mine" through both pastes, the first restore changes
// nothing, and the last one puts it back.
TEST_F(InputInjectorTest, OverlappingPastesGiveBackTheUsersOwnText) {
    clipboard->content = "mine";
    send(message::PasteText{"first"});
    send(message::PasteText{"second"});
    EXPECT_EQ(clipboard->content, "second");
    main->fireOldest();
    EXPECT_EQ(clipboard->content, "second") << "the first restore must not cut the second paste short";
    main->fireOldest();
    EXPECT_EQ(clipboard->content, "mine");

    // A paste after the restores saves the user's text afresh.
    clipboard->content = "newer";
    send(message::PasteText{"third"});
    main->fireDelayed();
    EXPECT_EQ(clipboard->content, "newer");
}

// Control with the usual key 55 would be a different shortcut on this layout, so the key of V is
// looked up at the time of the paste.
TEST_F(InputInjectorTest, APastePressesVOfTheCurrentLayout) {
    sink->useLayout("us", "evdev/pc105/us/dvorak/:0", "dvorak");
    send(message::PasteText{"x"});
    // On Dvorak the V is where the US period is.
    EXPECT_EQ(events(), (Lines{"key 37 down", "key 60 down", "key 60 up", "key 37 up"}));
}

// What is held is recorded for each phone, so one that goes away takes along its keys and buttons
// but not those of the other.
TEST_F(InputInjectorTest, WhatAPhoneHoldsIsReleasedWhenItGoesAway) {
    send(message::Key{0, true, 0}, 1);                                        // a
    send(message::Key{56, true, 0x20000}, 1);                                 // Shift, latched
    send(message::MouseButton{tetherkit::MouseButton::left, true}, 1);        // button 1
    send(message::Key{11, true, 0}, 2);                                       // b, other phone
    ASSERT_EQ(sink->held(), (Lines{"button 1", "key 38", "key 50", "key 56"}));

    injector->phoneGone(1);
    injector->drain();
    EXPECT_EQ(sink->held(), Lines{"key 56"}) << "only the other phone's key stays down";
    EXPECT_FALSE(injector->leftDown());

    // No drain follows, so releaseAll has to have let go of everything by the time it returns.
    injector->releaseAll();
    EXPECT_EQ(sink->held(), Lines{});
}

TEST_F(InputInjectorTest, AnyDisconnectLetsGoOfWhatPhonesNotToldApartHold) {
    // Through the host model's interface phones are not told apart: a disconnect releases all.
    InputInjection& input = *injector;
    // Handled without a phone ID. The Control flag also puts key 37 down, so the disconnect has a
    // key, its modifier and a button to release.
    input.handle(message::Key{0, true, 0x40000});
    input.handle(message::MouseButton{tetherkit::MouseButton::right, true});
    injector->drain();
    ASSERT_EQ(sink->held(), (Lines{"button 3", "key 37", "key 38"}));
    input.phoneDisconnected();
    injector->drain();
    EXPECT_EQ(sink->held(), Lines{});
}

// Control was pressed only because of the Command flag, with no key message of its own. It must
// still count as held by phone 7, or it would stay down after the phone is gone.
TEST_F(InputInjectorTest, ModifiersOfAPressedKeyAreReleasedWhenItsPhoneGoesAway) {
    send(message::Key{8, true, 0x100000}, 7);
    ASSERT_EQ(sink->held(), (Lines{"key 37", "key 54"}));
    injector->phoneGone(7);
    injector->drain();
    EXPECT_EQ(sink->held(), Lines{});
}

}  // namespace
}  // namespace brindlecue
