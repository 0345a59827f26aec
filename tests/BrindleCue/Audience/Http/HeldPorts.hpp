#pragma once

// Ten consecutive loopback ports from 8765 upwards (or the next free run of ten), held by the
// test so that a server meets them taken.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace brindlecue::testing {

struct HeldPorts {
    HeldPorts() {
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        for (std::uint16_t base = 8765; base < 8765 + 400 && sockets.empty(); base += 10) {
            std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
            for (int i = 0; i < 10; ++i) {
                auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(context);
                boost::system::error_code error;
                acceptor->open(boost::asio::ip::tcp::v4(), error);
                if (!error)
                    acceptor->bind(boost::asio::ip::tcp::endpoint(loopback, static_cast<std::uint16_t>(base + i)), error);
                if (!error) acceptor->listen(8, error);
                if (error) break;
                taken.push_back(std::move(acceptor));
            }
            if (taken.size() == 10) {
                sockets = std::move(taken);
                first = base;
            }
        }
    }
    /// Frees the first `count` ports.
    void release(int count) {
        for (int i = 0; i < count; ++i) sockets[static_cast<std::size_t>(i)]->close();
    }
    boost::asio::io_context context;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> sockets;
    std::uint16_t first = 0;
};

}  // namespace brindlecue::testing
