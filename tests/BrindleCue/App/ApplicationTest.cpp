#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

#include <thread>
#include <QtQml/qqmlextensionplugin.h>

#include "BrindleCue/App/Application.hpp"
#include "BrindleCue/App/MainThread.hpp"

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

using namespace brindlecue;

namespace {

TEST(Application, WithoutATrayThePanelOpensAsAWindow) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Application shell;
    ASSERT_NE(shell.panel(), nullptr);
    // The offscreen platform has no system tray.
    EXPECT_FALSE(shell.hasTrayIcon());
    EXPECT_TRUE(shell.panel()->isVisible());
    EXPECT_EQ(shell.panel()->status(), QQuickView::Ready) << shell.panel()->errors().size();
    ASSERT_NE(shell.panel()->rootObject(), nullptr);
    EXPECT_EQ(shell.panel()->rootObject()->objectName(), "hostView");
    shell.togglePanel();
    EXPECT_FALSE(shell.panel()->isVisible());

    // onMain runs queued work on the GUI thread, from any thread.
    bool ran = false;
    std::thread worker([&] { onMain([&] { ran = QThread::currentThread() == app.thread(); QApplication::quit(); }); });
    worker.join();
    QApplication::exec();
    EXPECT_TRUE(ran);
}

}  // namespace
