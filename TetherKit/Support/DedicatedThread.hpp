#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>

#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// One thread of its own with an executor, for serial queues whose work is long (grabbing,
/// encoding, decoding pictures) and must never occupy the shared runtime's network threads.
/// The destructor abandons queued work and joins the thread; called on the thread itself (the
/// last owner let go inside a work item), it detaches instead.
class DedicatedThread {
public:
    DedicatedThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~DedicatedThread() {
        work_.reset();
        context_.stop();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    DedicatedThread(const DedicatedThread&) = delete;
    DedicatedThread& operator=(const DedicatedThread&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace tetherkit
