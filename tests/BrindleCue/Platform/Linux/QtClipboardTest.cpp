// The clipboard and main-queue steps of a paste on Qt's own GUI thread (offscreen platform).
#include "BrindleCue/Platform/Linux/QtClipboard.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include "BrindleCue/Host/InputFakes.hpp"
#include "BrindleCue/Host/InputInjector.hpp"
#include "BrindleCue/Platform/Linux/QtMainQueue.hpp"
#include "Support/SpinUntil.hpp"

namespace brindlecue {
namespace {

using brindlecue::testing::spinUntil;

TEST(QtClipboard, MarksTransientTextForClipboardManagers) {
    QtClipboard clipboard;
    clipboard.setText("kept", false);
    EXPECT_EQ(clipboard.text(), "kept");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));

    clipboard.setText("olá", true);
    EXPECT_EQ(clipboard.text(), "olá");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");

    clipboard.clear();
    EXPECT_EQ(clipboard.text(), std::nullopt);
}

TEST(QtMainQueue, RunsWorkInOrderOnTheGuiThreadAndDropsItAfterItsContext) {
    std::vector<int> order;
    auto context = std::make_unique<QObject>();
    QtMainQueue queue(context.get());
    std::thread worker([&] {
        queue.asyncAfter(std::chrono::milliseconds(1), [&] { order.push_back(3); });
        queue.async([&] {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            order.push_back(1);
        });
        queue.async([&] { order.push_back(2); });
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    queue.async([&] { order.push_back(4); });
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 3u);
}

TEST(QtClipboard, APasteWaitsForTheGuiThreadAndGivesTheTextBack) {
    auto sink = std::make_shared<test::FakeInputSink>();
    QtClipboard clipboard;
    clipboard.setText("mine", false);
    InputInjector::Services services;
    services.sink = sink;
    services.trusted = [] { return true; };
    services.clipboard = std::make_shared<QtClipboard>();
    services.opener = std::make_shared<test::FakeOpener>();
    services.main = std::make_shared<QtMainQueue>();
    services.apps = std::make_shared<InstalledApps>(InstalledApps::Options{});
    InputInjector::Options options;
    // Long enough that the text in place is read before it is given back, even on a busy machine.
    options.restoreDelay = std::chrono::milliseconds(500);
    auto injector = std::make_shared<InputInjector>(services, options);

    std::optional<std::string> during;
    injector->handle(tetherkit::message::PasteText{"pasted"});
    // The input queue presses Control+V only after the GUI thread has put the text in place.
    ASSERT_TRUE(spinUntil([&] {
        if (!during && sink->events().size() >= 2) during = clipboard.text();
        return sink->events().size() == 4;
    }));
    EXPECT_EQ(during, "pasted");
    ASSERT_TRUE(spinUntil([&] { return clipboard.text() == "mine"; }));
    injector->drain();
}

}  // namespace
}  // namespace brindlecue
