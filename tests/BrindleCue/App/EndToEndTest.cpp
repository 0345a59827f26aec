#include <gtest/gtest.h>

#include <QQuickItem>

#include <algorithm>
#include <QQuickView>

#include "BrindleCue/App/AppHarness.hpp"
#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Host/TestPhone.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

// The audience address is announced from the GUI thread when the phone connects, so it may
// come anywhere among the greeting; the greeting's own order is what is checked.
std::vector<std::string> greeting(const std::vector<TetherMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages)
        if (!m.is<message::AudienceInfo>()) out.push_back(kindName(m));
    return out;
}

std::size_t countOf(const std::vector<TetherMessage>& messages, const TetherMessage& wanted) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}

TEST_F(AppHarness, APhonePairsWithTheShownCodeAndReconnectsAfterARestart) {
    TestPhone phone("iPhone de Ana");
    tetherkit::Bytes hostKey;
    {
        auto app = makeApplication();
        ASSERT_TRUE(processUntil([&] { return ready(*app); }));
        click(panelItem(*app, "startPairing"));
        drainMainQueue();
        const std::string code = shownCode(*app);
        ASSERT_EQ(code.size(), 6u);
        ASSERT_TRUE(phone.pair(*app->model()->server()->port(), code));
        // The greeting, and the address of the audience server that the connection started.
        ASSERT_TRUE(phone.waitFor(5));
        EXPECT_EQ(greeting(phone.received()),
                  (std::vector<std::string>{"hostInfo", "screenAspect", "wakeInfo", "scripts"}));
        // This computer's own wake addresses: whatever its interfaces are, they come once.
        const auto received = phone.received();
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [](const TetherMessage& m) { return m.is<message::WakeInfo>(); }),
                  1);
        const auto* hub = dynamic_cast<const AudienceHub*>(app->model()->components().audience.get());
        ASSERT_NE(hub, nullptr);
        ASSERT_TRUE(hub->port().has_value());
        const std::string audienceURL = "http://127.0.0.1:" + std::to_string(*hub->port()) + "/";
        EXPECT_EQ(countOf(phone.received(), message::AudienceInfo{audienceURL}), 1u);
        ASSERT_TRUE(processUntil([&] { return app->model()->hasPhone(); }));
        EXPECT_EQ(app->model()->status(), "Conectado: iPhone de Ana");
        EXPECT_FALSE(app->model()->isPairing());
        EXPECT_EQ(app->model()->peerCount(), 1);
        // The panel shows the model's status.
        EXPECT_EQ(panelItem(*app, "status")->property("text").toString(), app->model()->status());

        phone.send(message::Ping{});
        ASSERT_TRUE(phone.waitFor(6));
        EXPECT_EQ(phone.received()[5], TetherMessage(message::Pong{}));
        hostKey = app->model()->store()->identity().publicKeyData();
        phone.close();
    }

    // The same data folder: the same identity and the same trusted phone.
    auto app = makeApplication();
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    EXPECT_EQ(app->model()->store()->identity().publicKeyData(), hostKey);
    EXPECT_EQ(app->model()->peerCount(), 1);
    TestPhone& again = phone;
    ASSERT_TRUE(again.reconnect(*app->model()->server()->port(), hostKey));
    ASSERT_TRUE(again.waitFor(6 + 5));
    auto all = again.received();
    std::vector<TetherMessage> second(all.begin() + 6, all.end());
    EXPECT_EQ(greeting(second), (std::vector<std::string>{"hostInfo", "screenAspect", "wakeInfo", "scripts"}));
    ASSERT_TRUE(processUntil([&] { return app->model()->hasPhone(); }));
    EXPECT_EQ(app->model()->status(), "Conectado: iPhone de Ana");
}

}  // namespace
