#pragma once

// A phone on 127.0.0.1 for the host's tests: it pairs or reconnects through TetherKit's real
// client, then reads everything the computer sends in the background, so that the GUI thread
// can go on running the host's queued work while the test waits.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Host/FakeComponents.hpp"
#include "TetherKit/Client/TetherClient.hpp"
#include "TetherKit/Link/Identity.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace brindlecue::testing {

class TestPhone {
public:
    explicit TestPhone(std::string name = "iPhone de Ana") : name_(std::move(name)) {}
    ~TestPhone() { close(); }

    /// Pairs with `code`; false when the computer refused.
    bool pair(std::uint16_t port, const std::string& code) {
        return connect(port, tetherkit::HandshakeMode::pair, code, {});
    }
    /// Reconnects by signature to a computer with this public key.
    bool reconnect(std::uint16_t port, tetherkit::Bytes hostKey) {
        return connect(port, tetherkit::HandshakeMode::connect, std::nullopt, {std::move(hostKey)});
    }

    void send(const tetherkit::TetherMessage& m) { channel_->send(m); }

    std::vector<tetherkit::TetherMessage> received() const {
        std::scoped_lock lock(state_->mutex);
        return state_->messages;
    }
    /// Runs the GUI thread until `count` messages arrived.
    bool waitFor(std::size_t count) {
        return processUntil([&] { return received().size() >= count; });
    }
    bool ended() const { return state_->ended; }

    void close() {
        if (channel_) channel_->close();
        channel_.reset();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<tetherkit::TetherMessage> messages;
        std::atomic<bool> ended{false};
    };

    bool connect(std::uint16_t port, tetherkit::HandshakeMode mode, std::optional<std::string> code,
                 std::vector<tetherkit::Bytes> keys) {
        tetherkit::HostDevice::Endpoint endpoint{.name = "Mac", .type = "_pocketsteer._tcp", .domain = "local",
                                                 .interfaceIndex = 1, .hostName = "localhost",
                                                 .address = "127.0.0.1", .port = port};
        auto strand = boost::asio::make_strand(tetherkit::Runtime::shared().executor());
        auto future = boost::asio::co_spawn(
            strand,
            tetherkit::TetherClient::connect(endpoint, identity_, name_, mode, std::move(code), std::move(keys),
                                             std::chrono::seconds(5)),
            boost::asio::use_future);
        // The host's paired and connected events go to the GUI thread: keep it running.
        if (!processUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            return false;
        try {
            channel_ = future.get();
        } catch (const std::exception&) {
            return false;
        }
        boost::asio::co_spawn(
            strand,
            [channel = channel_, state = state_]() -> boost::asio::awaitable<void> {
                while (auto m = co_await channel->next()) {
                    std::scoped_lock lock(state->mutex);
                    state->messages.push_back(*m);
                }
                state->ended = true;
            },
            boost::asio::detached);
        return true;
    }

    std::string name_;
    tetherkit::Identity identity_ = tetherkit::Identity::generate();
    std::shared_ptr<tetherkit::SecureChannel> channel_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace brindlecue::testing
