/*
 * Runs labelled work through an Asio strand. Immediate and delayed items both end in `runItem`,
 * which publishes the label through a thread-local pointer that `currentLabel()` reads on the same
 * thread. Each queued handler carries its own copy of the label, so that pointer stays valid while
 * the item runs.
 */
#include "TetherKit/Support/SerialQueue.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <memory>

#include "TetherKit/Support/Log.hpp"

namespace tetherkit {
namespace {

thread_local const std::string* runningLabel = nullptr;

// Runs one item with the queue's label visible to `currentLabel()`; an escaping exception is
// logged instead of ending the pool thread.
void runItem(const std::string& label, const std::function<void()>& work) {
    const std::string* outer = runningLabel;
    runningLabel = &label;
    try {
        work();
    } catch (const std::exception& e) {
        log("TetherKit: uncaught error on queue " + label + ": " + e.what(), LogLevel::error);
    } catch (...) {
        log("TetherKit: uncaught error on queue " + label, LogLevel::error);
    }
    // Reached after a caught exception too, so no pointer to a finished item's label stays on the
    // pool thread.
    runningLabel = outer;
}

}  // namespace

SerialQueue::SerialQueue(std::string label, asio::any_io_executor executor)
    : label_(std::move(label)), strand_(asio::make_strand(std::move(executor))) {}

void SerialQueue::async(std::function<void()> work) const {
    asio::post(strand_, [label = label_, work = std::move(work)] { runItem(label, work); });
}

void SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> work) const {
    auto timer = std::make_shared<asio::steady_timer>(strand_, delay);
    // The handler holds the timer, since destroying it would cancel the wait. Built on the strand,
    // the timer completes there, in turn with the other items.
    timer->async_wait([timer, label = label_, work = std::move(work)](const boost::system::error_code& ec) {
        if (!ec) runItem(label, work);
    });
}

std::string SerialQueue::currentLabel() { return runningLabel ? *runningLabel : std::string(); }

}  // namespace tetherkit
