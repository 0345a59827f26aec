// The injector against a private Xvfb server, checked from the outside: a window that records the
// events it receives, and the server's own pointer and keyboard state.
#include "BrindleCue/Platform/Linux/X11InputSink.hpp"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BrindleCue/Host/InputFakes.hpp"
#include "BrindleCue/Host/InputInjector.hpp"
#include "BrindleCue/Platform/Linux/TextFieldProgram.hpp"
#include "Support/Eventually.hpp"
#include "Support/Xvfb.hpp"
#include "TetherKit/Support/Log.hpp"
// Xlib's macros last.
#include "BrindleCue/Platform/Linux/X11EventRecorder.hpp"
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace brindlecue {
namespace {

using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using Recorded = test::X11EventRecorder::Event;

class X11Input : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::Xvfb>();
        recorder_ = std::make_unique<test::X11EventRecorder>(server_->display());
        sink_ = std::make_shared<X11InputSink>(server_->display());
        InputInjector::Options options;
        // Clients load a changed keymap when they see its notice: wait until the window has.
        options.settle = [this] { recorder_->barrier(); };
        injector_ = makeInjector(options);
    }

    std::shared_ptr<InputInjector> makeInjector(InputInjector::Options options) {
        InputInjector::Services services;
        services.sink = sink_;
        services.trusted = [this] { return trusted_.load(); };
        services.clipboard = clipboard_;
        services.opener = opener_;
        services.session = std::make_shared<test::FakeSession>();
        services.main = main_;
        services.apps = std::make_shared<InstalledApps>(InstalledApps::Options{});
        return std::make_shared<InputInjector>(services, options);
    }

    void TearDown() override {
        injector_.reset();
        sink_.reset();
        recorder_.reset();
        server_.reset();
    }

    void send(TetherMessage m, InputInjector::PhoneId phone = 0) {
        injector_->handle(m, phone);
        injector_->drain();
    }

    /// Key presses, modifiers left out, as keysyms.
    std::vector<unsigned long> typed(const std::vector<Recorded>& events) {
        std::vector<unsigned long> out;
        for (const auto& e : events) {
            if (e.type != KeyPress) continue;
            if (IsModifierKey(e.keysym)) continue;
            out.push_back(e.keysym);
        }
        return out;
    }

    std::vector<std::pair<int, unsigned>> buttons(const std::vector<Recorded>& events) {
        std::vector<std::pair<int, unsigned>> out;
        for (const auto& e : events) {
            if (e.type == ButtonPress || e.type == ButtonRelease) out.emplace_back(e.type, e.detail);
        }
        return out;
    }

    std::unique_ptr<test::Xvfb> server_;
    std::unique_ptr<test::X11EventRecorder> recorder_;
    std::shared_ptr<X11InputSink> sink_;
    std::shared_ptr<test::FakeClipboard> clipboard_ = std::make_shared<test::FakeClipboard>();
    std::shared_ptr<test::FakeOpener> opener_ = std::make_shared<test::FakeOpener>();
    std::shared_ptr<test::FakeMainQueue> main_ = std::make_shared<test::FakeMainQueue>();
    std::atomic<bool> trusted_{true};
    std::shared_ptr<InputInjector> injector_;
};

std::vector<std::pair<int, unsigned>> pairs(unsigned button, int count) {
    std::vector<std::pair<int, unsigned>> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(ButtonPress, button);
        out.emplace_back(ButtonRelease, button);
    }
    return out;
}

TEST_F(X11Input, PointerMovesAndClicks) {
    const auto start = recorder_->pointer();
    send(message::MouseMove{30, -20});
    EXPECT_EQ(recorder_->pointer().x, start.x + 30);
    EXPECT_EQ(recorder_->pointer().y, start.y - 20);

    send(message::MouseTo{0.5, 0.5});
    EXPECT_EQ(recorder_->pointer().x, 640);
    EXPECT_EQ(recorder_->pointer().y, 400);
    send(message::MouseTo{1, 1});
    EXPECT_EQ(recorder_->pointer().x, 1279);
    EXPECT_EQ(recorder_->pointer().y, 799);
    send(message::MouseMove{50, 50});
    EXPECT_EQ(recorder_->pointer().x, 1279) << "stays on the desktop";
    EXPECT_EQ(recorder_->pointer().y, 799);
    recorder_->take();

    send(message::Click{tetherkit::MouseButton::left, 2});
    EXPECT_EQ(buttons(recorder_->take()), pairs(1, 2));
    send(message::Click{tetherkit::MouseButton::right, 5});
    EXPECT_EQ(buttons(recorder_->take()), pairs(3, 3));
    send(message::Click{tetherkit::MouseButton::middle, 0});
    EXPECT_EQ(buttons(recorder_->take()), pairs(2, 1));

    // 30 pixels up and 30 to the right: two notches each way.
    send(message::Scroll{-30, 30});
    auto scrolled = pairs(4, 2);
    auto right = pairs(7, 2);
    scrolled.insert(scrolled.end(), right.begin(), right.end());
    EXPECT_EQ(buttons(recorder_->take()), scrolled);

    send(message::MouseButton{tetherkit::MouseButton::middle, true});
    EXPECT_TRUE(recorder_->pointer().mask & Button2Mask);
    send(message::MouseButton{tetherkit::MouseButton::middle, false});
    EXPECT_FALSE(recorder_->pointer().mask & Button2Mask);

    // A move while the left button is held is a drag.
    send(message::MouseButton{tetherkit::MouseButton::left, true});
    send(message::MouseMove{-100, 0});
    auto during = recorder_->pointer();
    EXPECT_EQ(during.x, 1179);
    EXPECT_TRUE(during.mask & Button1Mask);
    send(message::MouseButton{tetherkit::MouseButton::left, false});
    EXPECT_EQ(recorder_->pointer().mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

TEST_F(X11Input, KeysWithModifiers) {
    send(message::Key{124, true, 0});
    send(message::Key{124, false, 0});
    auto arrows = recorder_->take();
    ASSERT_EQ(arrows.size(), 2u);
    EXPECT_EQ(arrows[0].type, KeyPress);
    EXPECT_EQ(arrows[0].keysym, static_cast<unsigned long>(XK_Right));
    EXPECT_EQ(arrows[1].type, KeyRelease);

    send(message::Key{8, true, 0x100000});
    send(message::Key{8, false, 0x100000});
    auto copy = recorder_->take();
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[0].keysym, static_cast<unsigned long>(XK_Control_L));
    EXPECT_EQ(copy[1].keysym, static_cast<unsigned long>(XK_c));
    EXPECT_TRUE(copy[1].state & ControlMask);
    EXPECT_EQ(copy[2].type, KeyRelease);
    EXPECT_EQ(copy[3].type, KeyRelease);
    EXPECT_EQ(copy[3].keysym, static_cast<unsigned long>(XK_Control_L));
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});

    send(message::Key{0, true, 0x20000 | 0x80000});
    send(message::Key{0, false, 0x20000 | 0x80000});
    auto shifted = recorder_->take();
    ASSERT_EQ(typed(shifted), std::vector<unsigned long>{XK_A});
    for (const auto& e : shifted) {
        if (e.keysym == XK_A && e.type == KeyPress) {
            EXPECT_TRUE(e.state & ShiftMask);
            EXPECT_TRUE(e.state & Mod1Mask);
        }
    }
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
}

TEST_F(X11Input, TypesAnyTextAsItsKeysyms) {
    send(message::Text{"Olá ✓ 日本 🎉\n"});
    auto events = recorder_->take();
    EXPECT_EQ(typed(events), (std::vector<unsigned long>{XK_O, XK_l, XK_aacute, XK_space, 0x1002713, XK_space,
                                                          0x10065E5, 0x100672C, XK_space, 0x101F389, XK_Return}));
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
}

/// The keys that typed characters outside the keymap, from the recorded presses.
std::vector<unsigned> lentKeys(const std::vector<Recorded>& events) {
    std::vector<unsigned> out;
    for (const auto& e : events) {
        if (e.type == KeyPress && (e.keysym == XK_aacute || e.keysym > 0x1000000)) out.push_back(e.detail);
    }
    return out;
}

// A program that is busy while the phone types reads the keys later, through the keymap as the
// server has it then: the keys lent to the characters must still hold them.
TEST_F(X11Input, AWindowBusyWhileTextIsTypedReadsEveryCharacterLater) {
    injector_ = makeInjector(InputInjector::Options{});  // its own settle time, not the window's
    recorder_->hold();
    send(message::Text{"Olá, ação ✓ € ñ 🎉"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder_->resume();
    EXPECT_EQ(typed(recorder_->take()),
              (std::vector<unsigned long>{XK_O, XK_l, XK_aacute, XK_comma, XK_space, XK_a, XK_ccedilla, XK_atilde, XK_o,
                                          XK_space, 0x1002713, XK_space, 0x10020AC, XK_space, XK_ntilde, XK_space,
                                          0x101F389}));
}

// Two sentences in alphabets that the US layout lacks: 60 distinct characters, more than the
// display's free keys hold (two to a key). The same text twice, as the phone sends it and as the
// code points a window must read (an unprefixed literal joins a U"" one as UTF-32).
#define TWO_ALPHABETS "Съешь же ещё этих мягких французских булок, да выпей чаю. Ξεσκεπάζω την ψυχοφθόρα βδελυγμία."

class X11InputBeyondTheFreeKeys : public X11Input {
protected:
    /// The keysyms a window must read for the text.
    static std::vector<unsigned long> expected() {
        std::vector<unsigned long> out;
        for (char32_t c : std::u32string_view(U"" TWO_ALPHABETS)) out.push_back(c <= 0xFF ? c : 0x1000000 + c);
        return out;
    }
    /// The characters of the text that the layout lacks, each once.
    static std::size_t distinctOutsideTheLayout() {
        std::u32string seen;
        for (char32_t c : std::u32string_view(U"" TWO_ALPHABETS)) {
            if (c > 0xFF && seen.find(c) == std::u32string::npos) seen += c;
        }
        return seen.size();
    }
    void typeAndCheck() {
        ASSERT_GT(distinctOutsideTheLayout(), 2 * recorder_->freeKeys().size())
            << "the text must need more places than the free keys have";
        send(message::Text{TWO_ALPHABETS});
        checkRead();
    }
    /// The window read the text exactly.
    void checkRead() {
        const auto read = typed(recorder_->take());
        const auto want = expected();
        std::size_t wrong = std::max(read.size(), want.size()) - std::min(read.size(), want.size());
        for (std::size_t i = 0; i < std::min(read.size(), want.size()); ++i) wrong += read[i] != want[i];
        EXPECT_EQ(read, want) << wrong << " of " << want.size() << " characters wrong or missing";
        EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
    }
};

// A window that reads every key at once and shows it, as a terminal does.
TEST_F(X11InputBeyondTheFreeKeys, AWindowThatReadsAtOnceReadsEveryCharacter) {
    injector_ = makeInjector(InputInjector::Options{});  // its own settle time, not the window's
    recorder_->paintEachKey();
    typeAndCheck();
}

// A window that is always a tenth of a second behind reads every key through the keymap as it is
// by then: no key it has yet to read has another symbol.
TEST_F(X11InputBeyondTheFreeKeys, AWindowThatReadsEachKeyATenthOfASecondLateReadsEveryCharacter) {
    injector_ = makeInjector(InputInjector::Options{});
    recorder_->lag(std::chrono::milliseconds(100));
    typeAndCheck();
}

// Another program has bound all but three of the free keys: six places for 60 characters.
TEST_F(X11InputBeyondTheFreeKeys, ThreeFreeKeysStillTypeTheWholeText) {
    injector_ = makeInjector(InputInjector::Options{});
    auto free = recorder_->freeKeys();
    ASSERT_GT(free.size(), 3u);
    for (std::size_t i = 3; i < free.size(); ++i) recorder_->bind(free[i], XK_F35);
    ASSERT_EQ(recorder_->freeKeys().size(), 3u);
    typeAndCheck();
}

// A window that says when it has read its keys (it answers pings, in order with its other
// events) is never read ahead of, however late it reads. It is busy as typing begins, and then
// first answers a ping of the window manager's from before the text: that answer is not ours.
TEST_F(X11InputBeyondTheFreeKeys, AWindowThatAnswersPingsAndReadsEachKeyASecondLateReadsEveryCharacter) {
    injector_ = makeInjector(InputInjector::Options{});
    recorder_->answerPings();
    recorder_->lag(std::chrono::milliseconds(1000));
    ASSERT_GT(distinctOutsideTheLayout(), 2 * recorder_->freeKeys().size());
    recorder_->hold();
    recorder_->pingAsWindowManager();
    injector_->handle(message::Text{TWO_ALPHABETS});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder_->resume();
    injector_->drain();
    checkRead();
    EXPECT_GT(recorder_->pingsAnswered(), 1);
    // Answers come through the root, and so does every window change of the desktop: the root is
    // watched only while an answer is awaited.
    EXPECT_EQ(recorder_->rootEventMasks() & (StructureNotifyMask | SubstructureNotifyMask), 0);
}

// A window that lists the ping, reads each key a second late and never answers is taken for hung:
// what would need a key it has yet to read is left out, no character is read as another, and
// typing goes on.
TEST_F(X11InputBeyondTheFreeKeys, AWindowThatNeverAnswersLosesCharactersButReadsNoneAsAnother) {
    tetherkit::CapturingLogSink logs;
    InputInjector::Options options;
    options.spareKeyAnswerBound = std::chrono::milliseconds(500);
    injector_ = makeInjector(options);
    recorder_->answerPings(false);
    recorder_->lag(std::chrono::milliseconds(1000));
    send(message::Text{TWO_ALPHABETS});
    const auto read = typed(recorder_->take());
    const auto want = expected();
    // What was read is the text with characters left out: each in its order, none another.
    std::size_t at = 0;
    for (unsigned long symbol : read) {
        while (at < want.size() && want[at] != symbol) ++at;
        ASSERT_LT(at, want.size()) << "read " << std::hex << symbol << ", which the text does not have there";
        ++at;
    }
    EXPECT_LT(read.size(), want.size());
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: a window did not say in time").size(), 1u);
    send(message::Text{"later"});
    EXPECT_EQ(typed(recorder_->take()), (std::vector<unsigned long>{XK_l, XK_a, XK_t, XK_e, XK_r}));
}

// A Qt program, which answers pings, stops for a while (in ms) as typing begins, as a busy program
// does: its field holds the text exactly.
class X11InputIntoABusyQtField : public X11InputBeyondTheFreeKeys, public ::testing::WithParamInterface<int> {};

TEST_P(X11InputIntoABusyQtField, TheFieldHoldsTheTextExactly) {
    injector_ = makeInjector(InputInjector::Options{});
    test::TextFieldProgram field(TEXT_FIELD_PROGRAM, server_->display());
    ASSERT_GT(distinctOutsideTheLayout(), 2 * recorder_->freeKeys().size());
    injector_->handle(message::Text{TWO_ALPHABETS});
    field.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    field.resume();
    injector_->drain();
    const QString want = QString::fromUtf8(TWO_ALPHABETS);
    field.waitFor([&](const std::string& text) { return QString::fromStdString(text).size() >= want.size(); },
                  std::chrono::seconds(20));
    const QString got = QString::fromStdString(field.text());
    qsizetype wrong = std::abs(got.size() - want.size());
    for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) wrong += got[i] != want[i];
    EXPECT_EQ(field.text(), std::string(TWO_ALPHABETS)) << wrong << " of " << want.size() << " characters wrong or missing";
}

INSTANTIATE_TEST_SUITE_P(StoppedFor, X11InputIntoABusyQtField, ::testing::Values(600, 1500),
                         [](const ::testing::TestParamInfo<int>& stop) { return std::to_string(stop.param) + "ms"; });

TEST_F(X11Input, LentKeysAreGivenBackAfterAQuietTimeAndWhenTheInjectorEnds) {
    send(message::Text{"á✓"});
    const auto keys = lentKeys(recorder_->take());
    ASSERT_EQ(keys.size(), 2u);
    for (unsigned key : keys) EXPECT_FALSE(recorder_->symbolsOf(key).empty()) << "key " << key;
    injector_.reset();
    for (unsigned key : keys) EXPECT_EQ(recorder_->symbolsOf(key), std::vector<unsigned long>{}) << "key " << key;

    InputInjector::Options quick;
    quick.settle = [this] { recorder_->barrier(); };
    quick.spareKeyIdle = std::chrono::milliseconds(50);
    injector_ = makeInjector(quick);
    send(message::Text{"🎉"});
    // The window may read the press only after so short a time, and then as nothing: the key is
    // the one pressed.
    std::vector<unsigned> again;
    for (const auto& e : recorder_->take()) {
        if (e.type == KeyPress) again.push_back(e.detail);
    }
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(testing::eventually([&] { return recorder_->symbolsOf(again[0]).empty(); }));
    // The timer that gave the key back holds the injector until it returns; past it, nothing is
    // left to run, and the injector ends here, while the display still runs.
    injector_->drain();
}

// A layout switch gives the server a new keymap, without the keys lent before; and a shortcut
// never goes to a lent key, which holds its character only for a while.
TEST_F(X11Input, ALayoutSwitchBetweenTwoTextsAndAShortcutForALentCharacter) {
    send(message::Text{"Olá ✓"});
    send(message::Shortcut{"á", 0x100000});
    const std::vector<unsigned long> expected{XK_O, XK_l, XK_aacute, XK_space, 0x1002713};
    EXPECT_EQ(typed(recorder_->take()), expected) << "no key for the shortcut's character";

    ASSERT_TRUE(server_->run("/usr/bin/setxkbmap", {"-layout", "fr"}));
    recorder_->barrier();
    send(message::Text{"Olá ✓"});
    EXPECT_EQ(typed(recorder_->take()), expected);
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
}

// A lent key holds two characters, the second under Shift, and both are found there again: the
// second text changes no key.
TEST_F(X11Input, LentKeysHoldTwoCharactersAndTypeThemAgainWithoutAKeymapChange) {
    int changes = 0;
    InputInjector::Options options;
    options.settle = [&] {
        ++changes;
        recorder_->barrier();
    };
    injector_ = makeInjector(options);
    // One Greek letter more than there are free keys.
    std::u32string letters;
    std::vector<unsigned long> expected;
    for (std::size_t i = 0; i <= recorder_->freeKeys().size(); ++i) {
        letters += U'α' + static_cast<char32_t>(i);
        expected.push_back(0x1000000 + letters.back());
    }
    const auto text = QString::fromUcs4(letters.data(), static_cast<qsizetype>(letters.size())).toStdString();
    send(message::Text{text});
    EXPECT_EQ(typed(recorder_->take()), expected);
    EXPECT_GT(changes, 0);
    changes = 0;
    send(message::Text{text});
    EXPECT_EQ(typed(recorder_->take()), expected);
    EXPECT_EQ(changes, 0);
}

TEST_F(X11Input, ShortcutFindsTheKeyOnTheCurrentLayout) {
    send(message::Shortcut{"?", 0});
    auto us = recorder_->take();
    ASSERT_EQ(typed(us), std::vector<unsigned long>{XK_question});
    for (const auto& e : us) {
        if (e.keysym == XK_question) {
            EXPECT_EQ(e.detail, 61u);
        }
    }
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});

    ASSERT_TRUE(server_->run("/usr/bin/setxkbmap", {"-layout", "fr"}));
    ASSERT_NE(sink_->keyboardLayoutIdentifier().value_or("").find("/fr/"), std::string::npos);
    recorder_->barrier();
    send(message::Shortcut{"?", 0});
    send(message::Shortcut{"a", 0x100000});
    auto fr = recorder_->take();
    ASSERT_EQ(typed(fr), (std::vector<unsigned long>{XK_question, XK_a}));
    for (const auto& e : fr) {
        if (e.type != KeyPress) continue;
        if (e.keysym == XK_question) {
            EXPECT_EQ(e.detail, 58u);
            EXPECT_TRUE(e.state & ShiftMask);
        }
        if (e.keysym == XK_a) {
            EXPECT_EQ(e.detail, 24u);
            EXPECT_TRUE(e.state & ControlMask);
        }
    }
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
}

// The user's keyboard locks, turned on with their own keys (Shift Lock is the Caps Lock key with
// the "caps:shiftlock" option), or all at once.
struct LockCase {
    const char* what;
    std::vector<std::string> layoutOptions;
    std::vector<unsigned> lockKeys;
    KeyboardLocks expected;
};

class X11InputUnderLocks : public X11Input, public ::testing::WithParamInterface<LockCase> {};

TEST_P(X11InputUnderLocks, TypesKeysAndShortcutsAsAskedAndLeavesTheLocksAsTheUserHadThem) {
    const auto& lock = GetParam();
    if (!lock.layoutOptions.empty()) {
        std::vector<std::string> arguments{"-layout", "us"};
        for (const auto& option : lock.layoutOptions) arguments.insert(arguments.end(), {"-option", option});
        ASSERT_TRUE(server_->run("/usr/bin/setxkbmap", arguments));
    }
    // The user's own keyboard, on a connection of its own.
    X11InputSink user(server_->display());
    ASSERT_TRUE(user.open());
    for (unsigned code : lock.lockKeys) {
        user.key(XKeyCode{static_cast<std::uint8_t>(code)}, true);
        user.key(XKeyCode{static_cast<std::uint8_t>(code)}, false);
    }
    if (lock.lockKeys.empty()) user.setLocks(lock.expected, everyLock);
    user.flush();
    ASSERT_EQ(user.locks(), lock.expected);
    recorder_->take();

    send(message::Text{"Olá abc XYZ 1?"});
    EXPECT_EQ(typed(recorder_->take()),
              (std::vector<unsigned long>{XK_O, XK_l, XK_aacute, XK_space, XK_a, XK_b, XK_c, XK_space, XK_X, XK_Y, XK_Z,
                                          XK_space, XK_1, XK_question}));
    EXPECT_EQ(user.locks(), lock.expected) << "after typing";

    // A key with no flag is the key alone; with Shift its capital; a keypad digit its digit.
    send(message::Key{0, true, 0});
    send(message::Key{0, false, 0});
    send(message::Key{0, true, 0x20000});
    send(message::Key{0, false, 0x20000});
    send(message::Key{83, true, 0});
    send(message::Key{83, false, 0});
    EXPECT_EQ(typed(recorder_->take()), (std::vector<unsigned long>{XK_a, XK_A, XK_KP_1}));
    EXPECT_EQ(user.locks(), lock.expected) << "after the keys";

    // A shortcut's letter is the one asked for: Command-A is Control with a, not A.
    send(message::Shortcut{"a", 0x100000});
    send(message::Shortcut{"A", 0x100000});
    auto shortcuts = recorder_->take();
    EXPECT_EQ(typed(shortcuts), (std::vector<unsigned long>{XK_a, XK_a}));
    for (const auto& e : shortcuts) {
        if (e.type == KeyPress && e.keysym == XK_a) {
            EXPECT_EQ(e.state & (ShiftMask | ControlMask), static_cast<unsigned>(ControlMask));
        }
    }
    EXPECT_EQ(user.locks(), lock.expected) << "after the shortcuts";
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, X11InputUnderLocks,
    ::testing::Values(LockCase{"no lock", {}, {}, {false, false, false}},
                      LockCase{"Caps Lock", {}, {66}, {true, false, false}},
                      LockCase{"Shift Lock", {"caps:shiftlock"}, {66}, {false, true, false}},
                      LockCase{"Num Lock", {}, {77}, {false, false, true}},
                      LockCase{"Caps Lock and Num Lock", {}, {66, 77}, {true, false, true}},
                      LockCase{"Shift Lock and Num Lock", {"caps:shiftlock"}, {66, 77}, {false, true, true}},
                      LockCase{"all three", {}, {}, {true, true, true}}),
    [](const auto& row) {
        std::string name;
        for (char c : std::string(row.param.what)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

TEST_F(X11Input, MediaKeysArriveAsTheirSymbols) {
    send(message::Media{tetherkit::MediaKey::playPause});
    send(message::Media{tetherkit::MediaKey::brightnessDown});
    EXPECT_EQ(typed(recorder_->take()),
              (std::vector<unsigned long>{XF86XK_AudioPlay, XF86XK_MonBrightnessDown}));
}

TEST_F(X11Input, NothingReachesTheDisplayWhenNotTrusted) {
    trusted_ = false;
    const auto start = recorder_->pointer();
    for (const TetherMessage& m :
         std::vector<TetherMessage>{message::MouseMove{40, 40}, message::MouseTo{0.1, 0.1},
                                    message::MouseButton{tetherkit::MouseButton::left, true},
                                    message::Click{tetherkit::MouseButton::right, 2}, message::Scroll{0, 90},
                                    message::Key{0, true, 0x100000}, message::Text{"olá"},
                                    message::Shortcut{"v", 0x100000}, message::Media{tetherkit::MediaKey::mute},
                                    message::PasteText{"x"}}) {
        send(m);
    }
    EXPECT_TRUE(recorder_->take().empty());
    EXPECT_EQ(recorder_->pointer().x, start.x);
    EXPECT_EQ(recorder_->pointer().y, start.y);
    EXPECT_EQ(recorder_->pointer().mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
    EXPECT_TRUE(clipboard_->log.empty());
}

TEST_F(X11Input, APhoneThatGoesAwayHoldsNothingDown) {
    send(message::Key{0, true, 0}, 1);
    send(message::Key{56, true, 0x20000}, 1);
    send(message::MouseButton{tetherkit::MouseButton::left, true}, 1);
    ASSERT_EQ(recorder_->keysDown(), (std::vector<unsigned>{38, 50}));
    ASSERT_TRUE(recorder_->pointer().mask & Button1Mask);

    injector_->phoneGone(1);
    injector_->drain();
    EXPECT_EQ(recorder_->keysDown(), std::vector<unsigned>{});
    EXPECT_EQ(recorder_->pointer().mask & Button1Mask, 0u);
}

}  // namespace
}  // namespace brindlecue
