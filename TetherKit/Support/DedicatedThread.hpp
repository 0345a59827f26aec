#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>

#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace tetherkit {

/// A serial queue on a thread of its own, for work that is long (grabbing, encoding, decoding
/// pictures) and must never occupy the shared runtime's network threads. The destructor
/// abandons queued work and joins the thread, then releases the queue before the context that
/// owns the queue's strand. Never destroyed from its own thread.
class DedicatedThread {
public:
    explicit DedicatedThread(std::string label)
        : work_(asio::make_work_guard(context_)),
          queue_(std::move(label), context_.get_executor()),
          thread_([this] { context_.run(); }) {}
    ~DedicatedThread() {
        work_.reset();
        context_.stop();
        thread_.join();
    }
    DedicatedThread(const DedicatedThread&) = delete;
    DedicatedThread& operator=(const DedicatedThread&) = delete;

    const SerialQueue& queue() const { return queue_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    SerialQueue queue_;
    std::thread thread_;
};

}  // namespace tetherkit
