#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "BrindleCue/App/AppHarness.hpp"
#include "BrindleCue/Platform/MainThread.hpp"

using namespace brindlecue;

namespace {

TEST_F(AppHarness, WithoutATrayThePanelOpensAsAWindow) {
    auto shell = makeApplication();
    ASSERT_NE(shell->panel(), nullptr);
    // The offscreen platform has no system tray.
    EXPECT_FALSE(shell->hasTrayIcon());
    EXPECT_TRUE(shell->panel()->isVisible());
    EXPECT_EQ(shell->panel()->status(), QQuickView::Ready) << shell->panel()->errors().size();
    ASSERT_NE(shell->panel()->rootObject(), nullptr);
    EXPECT_EQ(shell->panel()->rootObject()->objectName(), "hostView");
    shell->togglePanel();
    EXPECT_FALSE(shell->panel()->isVisible());

    // onMain runs queued work on the GUI thread, from any thread.
    bool ran = false;
    std::thread worker([&] { onMain([&] { ran = QThread::currentThread() == qApp->thread(); }); });
    worker.join();
    ASSERT_TRUE(brindlecue::testing::processUntil([&] { return ran; }));
}

// How the user ends the application: "Sair" in the panel, or, without a tray, the window
// manager's close of the panel's window. Both stop the host and end the event loop.
struct Ending {
    const char* what;
    std::function<void(Application&)> end;
};

class ApplicationEnding : public AppHarness, public ::testing::WithParamInterface<Ending> {};

TEST_P(ApplicationEnding, StopsTheHostAndEndsTheEventLoop) {
    auto o = options();
    o.systemTrayAvailable = [] { return false; };
    auto shell = std::make_unique<Application>(std::move(o));
    ASSERT_TRUE(brindlecue::testing::processUntil([&] { return ready(*shell); }));
    ASSERT_TRUE(shell->model()->server()->port().has_value());
    ASSERT_TRUE(shell->panel()->isVisible());

    QTimer::singleShot(0, shell.get(), [&] { GetParam().end(*shell); });
    // Only a guard against a hang: the loop is expected to end at once.
    bool hung = false;
    QTimer::singleShot(std::chrono::seconds(60), shell.get(), [&] {
        hung = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(hung) << "the application went on running";
    EXPECT_EQ(shell->model()->server()->port(), std::nullopt) << "still listening for phones";
}

INSTANTIATE_TEST_SUITE_P(Table, ApplicationEnding,
                         ::testing::Values(Ending{"Sair", [](Application& app) { app.model()->quit(); }},
                                           Ending{"window closed", [](Application& app) { app.panel()->close(); }}),
                         [](const auto& row) { return std::string(row.index == 0 ? "Quit" : "ClosingTheWindowWithoutATray"); });

TEST_F(AppHarness, WithATrayClosingThePanelOnlyHidesIt) {
    auto o = options();
    o.systemTrayAvailable = [] { return true; };
    auto shell = std::make_unique<Application>(std::move(o));
    ASSERT_TRUE(brindlecue::testing::processUntil([&] { return ready(*shell); }));
    EXPECT_TRUE(shell->hasTrayIcon());
    EXPECT_FALSE(shell->panel()->isVisible()) << "the panel waits for the tray icon";
    shell->togglePanel();
    ASSERT_TRUE(shell->panel()->isVisible());

    shell->panel()->close();
    EXPECT_FALSE(shell->panel()->isVisible());
    EXPECT_TRUE(shell->model()->server()->port().has_value()) << "the host goes on";
    shell->togglePanel();
    EXPECT_TRUE(shell->panel()->isVisible()) << "the tray opens it again";
}

TEST(MenuBarIcon, ConnectedIsFivePixelsWiderWithAGreenDotAtTheTopRight) {
    const QColor label(20, 20, 20);
    QImage plain = Application::menuBarIcon(false, label);
    QImage connected = Application::menuBarIcon(true, label);
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain.height(), 15);
    EXPECT_EQ(connected.width(), plain.width() + 5);
    EXPECT_EQ(connected.height(), plain.height());
    // The dot's centre: 3.5 px from the right edge, 4.5 px from the top.
    QColor dot = connected.pixelColor(connected.width() - 4, 4);
    EXPECT_GT(dot.green(), 150);
    EXPECT_LT(dot.red(), 100);
    // The plain icon has no green, and its symbol is drawn in the label colour.
    bool anyInk = false;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            QColor c = plain.pixelColor(x, y);
            if (c.alpha() == 255) {
                anyInk = true;
                EXPECT_EQ(c.rgb(), label.rgb());
            }
        }
    EXPECT_TRUE(anyInk);
}

TEST(AboutPanel, CreditsAreThreeParagraphs) {
    auto paragraphs = Application::credits().split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 3);
    EXPECT_TRUE(paragraphs[0].startsWith(QStringLiteral("Passe os slides pelo iPhone")));
    EXPECT_TRUE(paragraphs[1].startsWith(QStringLiteral("Tudo acontece na sua rede local")));
    EXPECT_TRUE(paragraphs[2].endsWith(QStringLiteral("não é afiliado à Apple nem à Microsoft.")));
}

}  // namespace
