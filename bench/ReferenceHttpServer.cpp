// The reference for the audience load figures: a minimal Asio server on the same runtime that
// reads up to the end of the header block, writes fixed response bytes and closes. Prints
// "PORT <n>". Usage: ReferenceHttpServer <response file>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include "TetherKit/Support/Runtime.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

// Loads the whole response into shared memory, announces a port picked by the system, and then
// answers each request head with those bytes, whatever was asked. One coroutine accepts and starts
// another per connection, each on its own strand, so a slow client does not hold up the accept
// loop. The main thread only waits, since returning would end the process while the shared runtime
// is still serving.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    auto response = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto executor = tetherkit::Runtime::shared().executor();
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(executor),
                                                    tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::printf("PORT %u\n", static_cast<unsigned>(acceptor->local_endpoint().port()));
    std::fflush(stdout);
    // Errors come back as the first tuple element instead of being thrown, so a failed accept just
    // goes round the loop again.
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    asio::co_spawn(
        acceptor->get_executor(),
        [acceptor, response, executor]() -> asio::awaitable<void> {
            for (;;) {
                auto [error, socket] = co_await acceptor->async_accept(asio::make_strand(executor), tuple);
                if (error) continue;
                asio::co_spawn(
                    socket.get_executor(),
                    [socket = std::move(socket), response]() mutable -> asio::awaitable<void> {
                        // The size is a cap: if no blank line turns up within 16384 bytes, the
                        // read ends in an error and the connection closes unanswered.
                        asio::streambuf buffer(16384);
                        auto [readError, n] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", tuple);
                        if (readError) co_return;
                        co_await asio::async_write(socket, asio::buffer(*response), tuple);
                        boost::system::error_code ignored;
                        // Ending the sending side tells the client that the response is complete,
                        // as a response without a length needs.
                        socket.shutdown(tcp::socket::shutdown_send, ignored);
                        socket.close(ignored);
                    },
                    asio::detached);
            }
        },
        asio::detached);
    std::promise<void> forever;
    forever.get_future().wait();
}
