/*
 * Owns a fixed-size Asio thread pool; destruction stops it before joining, because a join alone
 * would wait for outstanding work.
 */
#include "TetherKit/Support/Runtime.hpp"

#include <algorithm>
#include <thread>

namespace tetherkit {

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() { stop(); }

Runtime& Runtime::shared() {
    // `hardware_concurrency()` may return 0; the maximum turns that into 4.
    static Runtime runtime(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
    return runtime;
}

asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::stop() {
    pool_.stop();
    pool_.join();
}

}  // namespace tetherkit
