#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

namespace brindlecue::testing {

/// Runs the GUI thread's events until `done` holds; fails after 20 s of real time.
template <class F>
bool spinUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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
            boost::system::error_code error;
            auto n = socket.read_some(boost::asio::buffer(chunk), error);
            all.append(chunk.data(), n);
            if (error) break;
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

/// Fakes of the rest of the application, with what the live features ask of them.
struct FakeDeck {
    std::optional<std::filesystem::path> pdf;
    std::string name;
    tetherkit::message::SlideInfo slide{0, 0, ""};
    std::optional<std::string> screen;
    bool screenAllowed = true;
};

/// The audience controllers on a manual clock, the server on 127.0.0.1 at a port the system
/// picks, and every message meant for the phones recorded.
struct AudienceHarness {
    explicit AudienceHarness(bool startServer = true, FakeDeck* deckFake = nullptr) : deck(deckFake ? deckFake : &ownDeck) {
        stage = std::make_unique<ReactionStage>(clock, timers, nullptr, 7);
        AudienceLive::Services services;
        services.deckPDF = [this](auto completion) { completion(deck->pdf, deck->name); };
        services.currentSlideInfo = [this] { return deck->slide; };
        services.captureScreenJPEG = [this] { return deck->screen; };
        services.canCaptureScreen = [this] { return deck->screenAllowed; };
        live = std::make_unique<AudienceLive>(clock, timers, *stage, services);
        overlay = std::make_unique<AudienceOverlay>(timers);
        AudienceHub::Options options;
        options.server.bindAddress = boost::asio::ip::make_address("127.0.0.1");
        options.server.basePort = 0;
        hub = std::make_unique<AudienceHub>(
            clock, timers, *overlay, *live, [this] { return address; },
            [] { return std::make_shared<const std::string>("<!doctype html><title>BrindleCue</title>"); }, options);
        hub->send = [this](const tetherkit::TetherMessage& message) {
            sent.push_back(tetherkit::json::dump(tetherkit::encodeMessage(message)));
        };
        if (startServer) {
            hub->start();
            EXPECT_TRUE(spinUntil([&] { return hub->port().has_value(); }));
        }
    }

    HttpReply http(const std::string& method, const std::string& target, const std::string& body = "") {
        return exchange(*hub->port(), request(method, target, body));
    }
    /// The route's answer without the network (the same function the server calls).
    std::pair<int, Json> route(const std::string& method, const std::string& target, const std::string& body = "",
                               const std::string& ip = "10.0.0.1") {
        auto parsed = parseHTTPRequest(request(method, target, body));
        auto req = *parsed.request();
        req.remoteIP = ip;
        auto response = hub->route(req);
        return {response.status, Json::parse(*response.body, nullptr, false)};
    }
    std::vector<std::string> takeSent() { return std::exchange(sent, {}); }

    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    FakeDeck ownDeck;
    FakeDeck* deck;
    std::optional<std::string> address = std::string("127.0.0.1");
    std::unique_ptr<ReactionStage> stage;
    std::unique_ptr<AudienceLive> live;
    std::unique_ptr<AudienceOverlay> overlay;
    std::unique_ptr<AudienceHub> hub;
    std::vector<std::string> sent;
};

}  // namespace brindlecue::testing
