#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TetherKit/Client/HostBrowser.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

using namespace tetherkit;

namespace {

HostDevice::Endpoint at(std::string name, int interfaceIndex = 2, std::string address = "192.0.2.10") {
    return {std::move(name), "_pocketsteer._tcp", "local", interfaceIndex, "mac.local", std::move(address), 51000};
}

std::vector<std::string> namesOf(const std::vector<HostDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    return names;
}

/// Browsers made by the fake factory; the test plays the network through them.
struct FakeNetwork {
    struct Browser final : ServiceBrowser {
        explicit Browser(FakeNetwork& network) : network_(network) { ++network_.alive; }
        ~Browser() override { --network_.alive; }
        void start(const std::string& type, ResultsHandler handler) override {
            network_.types.push_back(type);
            network_.handlers.push_back(std::move(handler));
        }
        FakeNetwork& network_;
    };

    ServiceBrowser::Factory factory() {
        return [this] { return std::make_unique<Browser>(*this); };
    }
    /// The newest browser reports a result set.
    void report(std::vector<HostDevice::Endpoint> results) { handlers.back()(std::move(results)); }

    int alive = 0;
    std::vector<std::string> types;
    std::vector<ServiceBrowser::ResultsHandler> handlers;
};

/// Collects the lists a change function receives and where it ran.
struct Changes {
    HostBrowser::ChangeHandler handler() {
        return [this](std::vector<HostDevice> devices) {
            std::scoped_lock guard(mutex);
            lists.push_back(std::move(devices));
            queues.push_back(SerialQueue::currentLabel());
            changed.notify_all();
        };
    }
    /// Waits (bounded, for a slow machine) until `count` lists arrived.
    bool waitFor(std::size_t count) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return lists.size() >= count; });
    }
    std::size_t count() {
        std::scoped_lock guard(mutex);
        return lists.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<HostDevice>> lists;
    std::vector<std::string> queues;
};

/// Runs after everything queued on `queue` so far.
void drain(const SerialQueue& queue) { queue.sync([] {}); }

TEST(HostBrowserDevices, SortsByCodePointsOfCanonicalNamesAndKeepsDuplicates) {
    const std::string decomposed = "E\xCC\x81tienne";   // "E" + U+0301
    const std::string precomposed = "\xC3\x89tienne";   // U+00C9
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{}, {}},
        {{"alpha", "Zeta"}, {"Zeta", "alpha"}},                   // capitals first, not the locale's order
        {{"b", "a", "c"}, {"a", "b", "c"}},
        {{"Ångström", "Zulu", "zulu"}, {"Zulu", "zulu", "Ångström"}},
        // Canonically equal names compare equal and keep their order; each keeps its own spelling.
        {{decomposed, "Zeta", precomposed}, {"Zeta", decomposed, precomposed}},
        {{precomposed, decomposed}, {precomposed, decomposed}},
    };
    for (const auto& c : cases) {
        std::vector<HostDevice::Endpoint> results;
        for (const auto& name : c.in) results.push_back(at(name));
        EXPECT_EQ(namesOf(HostBrowser::devices(results)), c.out);
    }

    // The same Mac on two interfaces: two devices, one identity, in the result set's order.
    const auto twice = HostBrowser::devices({at("Mac", 3), at("Alpha"), at("Mac", 2, "fe80::1")});
    ASSERT_EQ(twice.size(), 3u);
    EXPECT_EQ(twice[1].endpoint.interfaceIndex, 3);
    EXPECT_EQ(twice[2].endpoint.address, "fe80::1");
    EXPECT_EQ(twice[1].id(), twice[2].id());
    EXPECT_NE(twice[1], twice[2]);
    EXPECT_EQ(twice[1].name, twice[1].endpoint.name);
    EXPECT_NE(std::hash<HostDevice>{}(twice[1]), std::hash<HostDevice>{}(twice[2]));
}

TEST(HostBrowser, ReportsTheCompleteSortedListOnItsQueueAfterEveryChange) {
    FakeNetwork network;
    Changes changes;
    HostBrowser browser(network.factory());
    EXPECT_EQ(network.alive, 0) << "construction starts nothing";
    browser.start(changes.handler());
    ASSERT_EQ(network.types, std::vector<std::string>{"_pocketsteer._tcp"});

    network.report({at("sala"), at("Palco")});
    network.report({at("sala"), at("Palco"), at("Auditório")});
    network.report({at("Auditório")});
    network.report({});  // the last Mac left
    ASSERT_TRUE(changes.waitFor(4));
    EXPECT_EQ(namesOf(changes.lists[0]), (std::vector<std::string>{"Palco", "sala"}));
    EXPECT_EQ(namesOf(changes.lists[1]), (std::vector<std::string>{"Auditório", "Palco", "sala"}));
    EXPECT_EQ(namesOf(changes.lists[2]), (std::vector<std::string>{"Auditório"}));
    EXPECT_TRUE(changes.lists[3].empty());
    for (const auto& queue : changes.queues) EXPECT_EQ(queue, "tetherkit.browser");
    EXPECT_EQ(changes.lists[2][0].endpoint, at("Auditório"));
}

TEST(HostBrowser, SecondStartReplacesTheFirst) {
    FakeNetwork network;
    Changes first, second;
    HostBrowser browser(network.factory());
    browser.start(first.handler());
    auto firstHandler = network.handlers.back();
    browser.start(second.handler());
    EXPECT_EQ(network.alive, 1);

    firstHandler({at("late result of the first browse")});
    network.report({at("Mac")});
    ASSERT_TRUE(second.waitFor(1));
    drain(browser.queue());
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(namesOf(second.lists[0]), std::vector<std::string>{"Mac"});
}

TEST(HostBrowser, NothingIsReportedAfterStop) {
    FakeNetwork network;
    Changes changes;
    HostBrowser browser(network.factory());
    browser.start(changes.handler());
    auto handler = network.handlers.back();
    browser.stop();
    EXPECT_EQ(network.alive, 0);
    handler({at("Mac")});
    drain(browser.queue());
    EXPECT_EQ(changes.count(), 0u);
    browser.stop();  // stopping twice is harmless
}

TEST(HostBrowser, ListsQueuedBeforeStopAreDropped) {
    FakeNetwork network;
    Changes changes;
    HostBrowser browser(network.factory());
    browser.start(changes.handler());
    // Hold the queue so that the report waits behind it, then stop before it runs.
    std::promise<void> release;
    auto held = release.get_future().share();
    browser.queue().async([held] { held.wait(); });
    network.report({at("Mac")});
    browser.stop();
    release.set_value();
    drain(browser.queue());
    EXPECT_EQ(changes.count(), 0u);
}

}  // namespace
