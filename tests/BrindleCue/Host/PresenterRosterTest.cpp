/*
 * Drives the presenter roster with a hand-moved clock and records the lists it sends. A note adds
 * or refreshes a name and can give it control, a tick drops names that have been silent too long,
 * and a list goes out when the names or the controller change. Most tests call tick themselves;
 * the last one lets the real timer do it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrindleCue/Host/PresenterRoster.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

using namespace brindlecue;
using namespace std::chrono_literals;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

class PresenterRosterTest : public ::testing::Test {
protected:
    // Declared before the roster, which keeps a pointer to it, so the clock is built first and
    // destroyed last.
    tetherkit::ManualClock clock;
    // An hour between ticks keeps the real timer from firing during a test, which leaves expiry to
    // the explicit tick calls.
    PresenterRoster roster{{.clock = &clock, .tickInterval = std::chrono::hours(1)}};
    std::vector<TetherMessage> sent;

    void SetUp() override {
        roster.setSend([this](const TetherMessage& m) {
            ASSERT_TRUE(m.is<message::Presenters>());
            sent.push_back(m);
        });
    }
    static TetherMessage list(std::vector<std::string> names, std::string controller) {
        return message::Presenters{std::move(names), std::move(controller)};
    }
};

TEST_F(PresenterRosterTest, SortedNamesRepeatsAndForcedResends) {
    roster.note("Bia", false);
    roster.note("Ana", false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], list({"Bia"}, ""));
    EXPECT_EQ(sent[1], list({"Ana", "Bia"}, ""));
    clock.advance(2s);
    roster.note("Ana", false);  // unchanged: nothing
    EXPECT_EQ(sent.size(), 2u);
    // This note changes the controller, so it is sent as a normal change; only the repeat below
    // depends on the flag to be sent.
    roster.note("Bia", true);
    roster.note("Bia", true);  // unchanged, but the flag forces it
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], list({"Ana", "Bia"}, "Bia"));
    // An empty name is ignored even with the flag set: nothing is sent and Bia keeps control.
    roster.note("", true);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(roster.controller(), "Bia");
}

TEST_F(PresenterRosterTest, CaseMattersAndUpperCaseSortsFirst) {
    roster.note("ana", false);
    roster.note("Ana", false);
    roster.note("Érica", false);
    roster.note("Zé", false);
    // The order is that of the UTF-8 bytes: "A" is 41 in hexadecimal, "Z" is 5A, "a" is 61 and "É"
    // starts with C3.
    EXPECT_EQ(roster.names(), (std::vector<std::string>{"Ana", "Zé", "ana", "Érica"}));
    // The same name in another Unicode form is the same presenter.
    roster.note("E\u0301rica", false);
    EXPECT_EQ(roster.names().size(), 4u);
}

TEST_F(PresenterRosterTest, SilentPresentersLeaveAndControlDoesNotReturn) {
    roster.note("Ana", true);
    roster.note("Bia", true);
    EXPECT_EQ(roster.controller(), "Bia");
    // Ana keeps announcing; Bia falls silent.
    for (int i = 0; i < 3; ++i) {
        // Ana is refreshed before each tick, so her age is 0 there, while Bia's grows to 3, 6 and
        // then 9 seconds.
        clock.advance(3s);
        roster.note("Ana", false);
        roster.tick();
    }
    // Bia is exactly 9 seconds old now: gone at this tick.
    EXPECT_EQ(roster.names(), std::vector<std::string>{"Ana"});
    // Control is cleared when its holder leaves; it does not pass back to Ana, who had it before
    // Bia.
    EXPECT_EQ(roster.controller(), "");
    EXPECT_EQ(sent.back(), list({"Ana"}, ""));
    EXPECT_TRUE(roster.timerRunning());
}

TEST_F(PresenterRosterTest, JustUnderNineSecondsStays) {
    roster.note("Ana", false);
    // Pins the limit from both sides: 8.999 seconds stays, and one millisecond more is out.
    clock.advance(9s - 1ms);
    roster.tick();
    EXPECT_EQ(roster.names(), std::vector<std::string>{"Ana"});
    clock.advance(1ms);
    roster.tick();
    EXPECT_TRUE(roster.names().empty());
}

TEST_F(PresenterRosterTest, TheLastSilenceSendsAnEmptyListOnceAndStopsTheTimer) {
    roster.note("Ana", false);
    EXPECT_TRUE(roster.timerRunning());
    clock.advance(10s);
    roster.tick();
    EXPECT_EQ(sent.back(), list({}, ""));
    EXPECT_FALSE(roster.timerRunning());
    auto count = sent.size();
    // The list is already empty, so this tick finds no change and must not send it again.
    roster.tick();
    EXPECT_EQ(sent.size(), count);
    roster.note("Bia", false);
    EXPECT_TRUE(roster.timerRunning());
    EXPECT_EQ(sent.back(), list({"Bia"}, ""));
}

TEST_F(PresenterRosterTest, WithoutSendTheStateIsStillRemembered) {
    PresenterRoster quiet{{.clock = &clock, .tickInterval = std::chrono::hours(1)}};
    // The list counts as current although nobody received it, so setting a sender afterwards does
    // not replay it.
    quiet.note("Ana", false);
    std::vector<TetherMessage> late;
    quiet.setSend([&](const TetherMessage& m) { late.push_back(m); });
    quiet.tick();  // unchanged since the unsent list
    EXPECT_TRUE(late.empty());
}

TEST_F(PresenterRosterTest, TheTimerTicksByItself) {
    PresenterRoster timed{{.clock = &clock, .tickInterval = 2ms}};
    std::vector<TetherMessage> out;
    timed.setSend([&](const TetherMessage& m) { out.push_back(m); });
    timed.note("Ana", false);
    clock.advance(20s);
    // The timer needs a running event loop, so events are processed until a tick sees Ana 20
    // seconds old, drops her and stops the timer.
    ASSERT_TRUE(brindlecue::testing::processUntil([&] { return !timed.timerRunning(); }));
    EXPECT_EQ(out.back(), list({}, ""));
}

}  // namespace
