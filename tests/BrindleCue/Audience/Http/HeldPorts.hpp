#pragma once

// Ten consecutive loopback ports from 8765 upwards (or the next free run of ten), held by the
// test so that a server meets them taken.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/datagram_protocol.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlecue::testing {

struct HeldPorts {
    HeldPorts() {
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        for (std::uint16_t base = 8765; base < 8765 + 400 && sockets.empty(); base += 10) {
            // The run is this process's until it ends, even while the test has let some of its
            // ports go: a test running beside it (ctest -j) takes another run instead of the
            // ports that this test's server is about to take.
            auto claimed = claim(base);
            if (!claimed) continue;
            std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
            for (int i = 0; i < 10; ++i) {
                auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(context);
                boost::system::error_code error;
                acceptor->open(boost::asio::ip::tcp::v4(), error);
                // As the server does: a port whose last connection is in TIME_WAIT (every earlier
                // run leaves one) can be listened on again. A listening socket still keeps every
                // other socket off its port, so the server meets these ports taken.
                if (!error) acceptor->set_option(boost::asio::socket_base::reuse_address(true), error);
                if (!error)
                    acceptor->bind(boost::asio::ip::tcp::endpoint(loopback, static_cast<std::uint16_t>(base + i)), error);
                if (!error) acceptor->listen(8, error);
                if (error) break;
                taken.push_back(std::move(acceptor));
            }
            if (taken.size() == 10) {
                sockets = std::move(taken);
                first = base;
                run = std::move(claimed);
            }
        }
    }
    // The ports go before the claim on them.
    ~HeldPorts() { sockets.clear(); }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    /// Frees the first `count` ports.
    void release(int count) {
        for (int i = 0; i < count; ++i) sockets[static_cast<std::size_t>(i)]->close();
    }
    boost::asio::io_context context;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> sockets;
    std::uint16_t first = 0;

private:
    using Claim = boost::asio::local::datagram_protocol::socket;

    // A name in Linux's abstract socket namespace, one per run of ports: binding it succeeds in
    // one process at a time, in the same network namespace as the ports, and the kernel lets it
    // go with the socket, however the process ends.
    std::optional<Claim> claim(std::uint16_t base) {
        Claim socket(context);
        boost::system::error_code error;
        socket.open(boost::asio::local::datagram_protocol(), error);
        const std::string name = std::string(1, '\0') + "brindlecue-test-ports-" + std::to_string(base);
        if (!error) socket.bind(boost::asio::local::datagram_protocol::endpoint(name), error);
        if (error) return std::nullopt;
        return socket;
    }

    std::optional<Claim> run;
};

}  // namespace brindlecue::testing
