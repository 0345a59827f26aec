// The clipboard and main-queue steps of a paste on Qt's own GUI thread (offscreen platform).
#include "BrindleCue/Platform/Linux/QtClipboard.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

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

// The GUI thread's queue, except that delayed work waits until the test lets it go: the text a
// paste put in place stays there for as long as the test reads it, however slow the machine.
// It also notes how many input events had been posted when the delayed work was queued.
class HeldDelays final : public MainQueue {
public:
    explicit HeldDelays(std::shared_ptr<test::FakeInputSink> sink) : sink_(std::move(sink)) {}
    void async(std::function<void()> work) override { queue_.async(std::move(work)); }
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        const auto posted = sink_->events().size();
        std::scoped_lock lock(mutex_);
        held_.emplace_back(delay, std::move(work));
        postedBefore_.push_back(posted);
    }
    std::vector<std::size_t> postedBefore() const {
        std::scoped_lock lock(mutex_);
        return postedBefore_;
    }
    std::vector<std::chrono::milliseconds> delays() const {
        std::scoped_lock lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& entry : held_) out.push_back(entry.first);
        return out;
    }
    /// Queues the held work on the GUI thread, as its timers would.
    void release() {
        std::scoped_lock lock(mutex_);
        for (auto& entry : held_) queue_.async(std::move(entry.second));
        held_.clear();
    }

private:
    std::shared_ptr<test::FakeInputSink> sink_;
    QtMainQueue queue_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> held_;
    std::vector<std::size_t> postedBefore_;
};

TEST(QtClipboard, APasteWaitsForTheGuiThreadAndGivesTheTextBack) {
    auto sink = std::make_shared<test::FakeInputSink>();
    QtClipboard clipboard;
    clipboard.setText("mine", false);
    auto main = std::make_shared<HeldDelays>(sink);
    InputInjector::Services services;
    services.sink = sink;
    services.trusted = [] { return true; };
    services.clipboard = std::make_shared<QtClipboard>();
    services.opener = std::make_shared<test::FakeOpener>();
    services.main = main;
    services.apps = std::make_shared<InstalledApps>(InstalledApps::Options{});
    auto injector = std::make_shared<InputInjector>(services);

    injector->handle(tetherkit::message::PasteText{"pasted"});
    // The input queue presses Control+V only after the GUI thread has put the text in place and
    // scheduled its restore, 0.6 s later.
    ASSERT_TRUE(spinUntil([&] { return sink->events().size() == 4 && !main->delays().empty(); }));
    EXPECT_EQ(main->delays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(600)});
    EXPECT_EQ(main->postedBefore(), std::vector<std::size_t>{0});
    EXPECT_EQ(clipboard.text(), "pasted");
    main->release();
    ASSERT_TRUE(spinUntil([&] { return clipboard.text() == "mine"; }));
    injector->drain();
}

}  // namespace
}  // namespace brindlecue
