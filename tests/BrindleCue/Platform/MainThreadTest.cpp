#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "BrindleCue/Platform/MainThread.hpp"

namespace brindlecue {
namespace {

// Counts the queued calls delivered to the object it watches (the application object, which
// carries every hand-off).
class CallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return QObject::eventFilter(watched, event);
    }
};

TEST(MainBatch, ItemsFromOtherThreadsRunOnTheGuiThreadInOrderOneEventPerBatch) {
    QObject context;
    CallCounter counter;
    qApp->installEventFilter(&counter);
    MainBatch batch(&context);
    struct Ran {
        int thread;
        int index;
        bool onGui;
    };
    std::vector<Ran> ran;
    auto* gui = QThread::currentThread();
    // Three rounds; in each, four threads queue 50 items while the GUI thread is not looking.
    for (int round = 1; round <= 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                    batch.post([&ran, &context, gui, t, i](QObject& receiver) {
                        ran.push_back({t, i, QThread::currentThread() == gui && &receiver == &context});
                    });
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(ran.size(), static_cast<std::size_t>(200 * (round - 1)));
        QCoreApplication::sendPostedEvents(qApp);
        ASSERT_EQ(ran.size(), static_cast<std::size_t>(200 * round));
        EXPECT_EQ(counter.calls, round);  // 200 items, one wake-up
    }
    qApp->removeEventFilter(&counter);
    std::vector<int> next(4, 0);
    for (const auto& r : ran) {
        EXPECT_TRUE(r.onGui);
        EXPECT_EQ(r.index, next[static_cast<std::size_t>(r.thread)] % 50) << "thread " << r.thread;
        ++next[static_cast<std::size_t>(r.thread)];
    }
}

TEST(MainBatch, ItemsOfADestroyedContextNeverRun) {
    int ran = 0;
    auto context = std::make_unique<QObject>();
    MainBatch batch(context.get());
    batch.post([&ran](QObject&) { ++ran; });
    context.reset();
    QCoreApplication::sendPostedEvents();
    batch.post([&ran](QObject&) { ++ran; });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, 0);
}

// Work handed over by other threads reaches a receiver that still exists, on the GUI thread,
// and is dropped for one destroyed meanwhile; an empty receiver drops everything.
TEST(MainReceiver, WorkRunsOnTheGuiThreadOnlyWhileTheReceiverExists) {
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    const MainReceiver<QObject> toKept(kept.get());
    const MainReceiver<QObject> toGone(gone.get());
    const MainReceiver<QObject> toNone;
    std::vector<QObject*> ran;
    auto* gui = QThread::currentThread();
    std::thread worker([&] {
        for (const auto* receiver : {&toKept, &toGone, &toNone})
            receiver->post([&ran, gui](QObject& object) {
                EXPECT_EQ(QThread::currentThread(), gui);
                ran.push_back(&object);
            });
    });
    worker.join();
    gone.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, std::vector<QObject*>{kept.get()});
}

}  // namespace
}  // namespace brindlecue
