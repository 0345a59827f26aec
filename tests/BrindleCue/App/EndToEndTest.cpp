#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include "App/AppHarness.hpp"
#include "Host/TestPhone.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

std::vector<std::string> kinds(const std::vector<TetherMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(kindName(m));
    return out;
}

/// The code as the panel shows it, digit cell by digit cell.
std::string shownCode(const Application& app) {
    std::string code;
    for (auto* item : app.panel()->rootObject()->findChildren<QQuickItem*>("codeDigit"))
        if (item->isVisible()) code += item->property("text").toString().toStdString();
    return code;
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
        ASSERT_TRUE(phone.waitFor(4));
        EXPECT_EQ(kinds(phone.received()),
                  (std::vector<std::string>{"hostInfo", "screenAspect", "wakeInfo", "scripts"}));
        EXPECT_EQ(phone.received()[2], TetherMessage(message::WakeInfo{}));
        ASSERT_TRUE(processUntil([&] { return app->model()->hasPhone(); }));
        EXPECT_EQ(app->model()->status(), "Conectado: iPhone de Ana");
        EXPECT_FALSE(app->model()->isPairing());
        EXPECT_EQ(app->model()->peerCount(), 1);
        // The panel shows the model's status.
        EXPECT_EQ(panelItem(*app, "status")->property("text").toString(), app->model()->status());

        phone.send(message::Ping{});
        ASSERT_TRUE(phone.waitFor(5));
        EXPECT_EQ(phone.received()[4], TetherMessage(message::Pong{}));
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
    ASSERT_TRUE(again.waitFor(4 + 5));
    auto all = again.received();
    std::vector<TetherMessage> second(all.begin() + 5, all.end());
    EXPECT_EQ(kinds(second), (std::vector<std::string>{"hostInfo", "screenAspect", "wakeInfo", "scripts"}));
    ASSERT_TRUE(processUntil([&] { return app->model()->hasPhone(); }));
    EXPECT_EQ(app->model()->status(), "Conectado: iPhone de Ana");
}

}  // namespace
