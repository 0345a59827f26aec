#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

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
