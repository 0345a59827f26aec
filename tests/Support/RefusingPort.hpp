#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace tetherkit::testing {

/// A loopback port that this process keeps bound without listening: connecting to it is refused
/// at once, and no other test running in parallel can take the port while it lives (a port that
/// was merely closed again could be).
class RefusingPort {
public:
    RefusingPort() : socket_(context_) {
        socket_.open(boost::asio::ip::tcp::v4());
        socket_.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
};

}  // namespace tetherkit::testing
