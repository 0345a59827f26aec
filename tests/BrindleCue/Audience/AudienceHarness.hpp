/*
 * Builds the audience controllers for tests on a manual clock, with a FakeDeck answering for the
 * rest of the application. A request reaches the hub either through http(), over a loopback
 * socket, or through route(), which parses the same request text and calls the hub directly with a
 * caller address of the test's choice. Commands go straight to the hub, and the messages it sends
 * collect in `sent` as JSON text.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "LoopbackHttp.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

namespace brindlecue::testing {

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
    /// `basePort` 0: a port the system picks.
    explicit AudienceHarness(bool startServer = true, FakeDeck* deckFake = nullptr, std::uint16_t basePort = 0)
        : deck(deckFake ? deckFake : &ownDeck) {
        stage = std::make_unique<ReactionStage>(clock, timers, nullptr, 7);
        AudienceLive::Services services;
        // Each callback reads through `deck` when it is called, so a test can change its FakeDeck
        // midway and the next call sees the new values.
        services.deckPDF = [this](auto completion) { completion(deck->pdf, deck->name); };
        services.currentSlideInfo = [this] { return deck->slide; };
        services.captureScreenJPEG = [this] { return deck->screen; };
        services.canCaptureScreen = [this] { return deck->screenAllowed; };
        live = std::make_unique<AudienceLive>(clock, timers, *stage, services);
        overlay = std::make_unique<AudienceOverlay>(timers);
        AudienceHub::Options options;
        options.server.bindAddress = boost::asio::ip::make_address("127.0.0.1");
        options.server.basePort = basePort;
        hub = std::make_unique<AudienceHub>(
            clock, timers, *overlay, *live, [this] { return address; },
            [] { return std::make_shared<const std::string>("<!doctype html><title>BrindleCue</title>"); }, options);
        // Assigned before start(), so a message sent while the hub starts is recorded too.
        hub->send = [this](const tetherkit::TetherMessage& message) {
            sent.push_back(tetherkit::json::dump(tetherkit::encodeMessage(message)));
        };
        if (startServer) {
            hub->start();
            EXPECT_TRUE(spinUntil([&] { return hub->port().has_value(); }));
        }
    }

    // Needs a harness built with startServer true, whose constructor has waited for the port used
    // here.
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
        // Exceptions are off: a body that is not JSON gives a discarded value, and the status can
        // still be checked.
        return {response.status, Json::parse(*response.body, nullptr, false)};
    }
    std::vector<std::string> takeSent() { return std::exchange(sent, {}); }

    // Members are destroyed in reverse order, so the hub goes first, while the overlay, live
    // features, timers and clock it was given still exist.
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
