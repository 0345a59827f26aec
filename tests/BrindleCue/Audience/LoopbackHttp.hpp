#pragma once

// A blocking HTTP client on 127.0.0.1 for the audience tests: each exchange runs on a thread of
// its own while the GUI thread keeps serving the requests it routes.

#include <gtest/gtest.h>

#include "Support/SpinUntil.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>


#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>

namespace brindlecue::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

/// One request over loopback from a client thread, while the GUI thread keeps routing.
inline HttpReply exchange(std::uint16_t port, const std::string& bytes) {
    auto future = std::async(std::launch::async, [port, bytes] {
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        timeval limit{20, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        boost::asio::write(socket, boost::asio::buffer(bytes));
        std::string all;
        std::array<char, 8192> chunk{};
        for (;;) {
            // recv itself, not Asio's read: Asio waits again after the receive time-out ends.
            const auto n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            all.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return all;
    });
    EXPECT_TRUE(spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const std::string all = future.get();
    HttpReply reply;
    auto headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string::npos || all.size() < 12) return reply;
    reply.status = std::stoi(all.substr(9, 3));
    std::size_t pos = all.find("\r\n") + 2;
    while (pos < headEnd) {
        auto end = all.find("\r\n", pos);
        auto line = all.substr(pos, end - pos);
        auto colon = line.find(": ");
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = line.substr(colon + 2);
        pos = end + 2;
    }
    reply.body = all.substr(headEnd + 4);
    return reply;
}

inline std::string request(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: test\r\n";
    if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

}  // namespace brindlecue::testing
