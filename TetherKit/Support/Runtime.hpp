#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>

namespace tetherkit {

namespace asio = boost::asio;

/// The pool of threads that runs network coroutines, serial queues and timers.
class Runtime {
public:
    explicit Runtime(std::size_t threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The process-wide runtime, started on first use with at least four threads, so that a
    /// callback that blocks (a slide probe) never stalls the network work of other phones.
    static Runtime& shared();

    asio::any_io_executor executor();

    /// Stops accepting work and joins the threads; pending work is abandoned.
    void stop();

private:
    asio::thread_pool pool_;
};

}  // namespace tetherkit
