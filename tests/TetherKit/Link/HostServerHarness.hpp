#pragma once

// A computer and phones on 127.0.0.1 for the host server's tests: a server over a peer store in
// a temporary folder of its own, a record of its events, and phones that connect through the
// real client.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <type_traits>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include "TetherKit/Client/TetherClient.hpp"
#include "TetherKit/Link/HostServer.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Link/ServiceAdvertiser.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Transport/FrameTransport.hpp"
#include "Support/Eventually.hpp"

namespace tetherkit {

/// Readable events in the tests' failure messages.
inline void PrintTo(const HostServer::Event& event, std::ostream* out) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, HostServer::Event::Paired>) *out << "paired(" << value.name << ")";
            if constexpr (std::is_same_v<T, HostServer::Event::PhoneConnected>) *out << "phoneConnected(" << value.name << ")";
            if constexpr (std::is_same_v<T, HostServer::Event::Rejected>) *out << "rejected(" << value.text << ")";
            if constexpr (std::is_same_v<T, HostServer::Event::Failed>) *out << "failed(" << value.text << ")";
            if constexpr (std::is_same_v<T, HostServer::Event::Relay>) *out << "relay(" << value.connected << ", " << value.detail << ")";
            if constexpr (std::is_same_v<T, HostServer::Event::Listening>) *out << "listening";
            if constexpr (std::is_same_v<T, HostServer::Event::PhoneDisconnected>) *out << "phoneDisconnected";
        },
        event.value());
}

}  // namespace tetherkit

namespace tetherkit::testing {

/// How long a test waits for something that should happen promptly before calling it a
/// failure. Not a time limit of the system: only a guard against a hanging test.
inline constexpr auto patience = std::chrono::seconds(10);

/// Runs an awaitable on the shared runtime and waits for its result (rethrowing its exception).
template <class T>
T await(asio::awaitable<T> awaitable) {
    auto future = asio::co_spawn(asio::make_strand(Runtime::shared().executor()), std::move(awaitable),
                                 asio::use_future);
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "operation did not complete";
        throw std::runtime_error("operation did not complete");
    }
    return future.get();
}

/// Polls `condition` until it holds; false after `patience`.
template <class F>
bool eventually(F&& condition) {
    return brindlecue::testing::eventually(std::forward<F>(condition), patience);
}

/// The next message of a channel, or nothing once its stream has ended.
inline std::optional<TetherMessage> receive(const std::shared_ptr<SecureChannel>& channel) {
    return await([](std::shared_ptr<SecureChannel> c) -> asio::awaitable<std::optional<TetherMessage>> {
        co_return co_await c->next();
    }(channel));
}

/// Every event of a server, in order, with a wait for the ones still to come.
class EventLog {
public:
    void add(const HostServer::Event& event) {
        {
            std::scoped_lock lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    std::vector<HostServer::Event> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }

    /// The events other than `listening`, which every started server reports first, and `relay`,
    /// which every stopped server reports ("Desligado").
    std::vector<HostServer::Event> phoneEvents() const {
        std::vector<HostServer::Event> out;
        for (const auto& event : events()) {
            if (!event.is<HostServer::Event::Listening>() && !event.is<HostServer::Event::Relay>()) out.push_back(event);
        }
        return out;
    }

    /// Waits until `count` events satisfy `matches`; false after `patience`.
    bool waitFor(const std::function<bool(const HostServer::Event&)>& matches, std::size_t count = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] {
            std::size_t seen = 0;
            for (const auto& event : events_) seen += matches(event) ? 1 : 0;
            return seen >= count;
        });
    }

    bool waitFor(const HostServer::Event& wanted, std::size_t count = 1) const {
        return waitFor([&](const HostServer::Event& event) { return event == wanted; }, count);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HostServer::Event> events_;
};

/// Records what would be announced on the network.
class FakeAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const Service& service) override {
        std::scoped_lock lock(mutex_);
        advertised.push_back(service);
    }
    void withdraw() override {
        std::scoped_lock lock(mutex_);
        ++withdrawals;
    }
    std::mutex mutex_;
    std::vector<Service> advertised;
    int withdrawals = 0;
};

/// A folder of its own under the system's temporary folder, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        Bytes random(8);
        crypto::randomBytes(random);
        path_ = std::filesystem::temp_directory_path() / ("tetherkit-host-" + hexLower(random));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// The computer on this machine, as browsing would report it.
inline HostDevice::Endpoint loopback(std::uint16_t port) {
    return {.name = "Mac de Teste", .type = "_pocketsteer._tcp", .domain = "local", .interfaceIndex = 1,
            .hostName = "localhost", .address = "127.0.0.1", .port = port};
}

/// One phone: its identity and its name.
struct Phone {
    Identity identity = Identity::generate();
    std::optional<std::string> name = "iPhone de Ana";
};

class HostServerHarness : public ::testing::Test {
protected:
    static constexpr std::string_view service = "com.velmora.pocketsteer.host";
    static constexpr std::string_view macName = "Mac de Teste";

    /// A store over the test's folder; a second one sees what the first stored.
    std::shared_ptr<PeerStore> makeStore() {
        return std::make_shared<PeerStore>(std::string(service), KeychainStore::platform(), folder.path());
    }

    /// The handshake's waits, shortened: long enough for a loaded machine, short enough that a
    /// test about silence ends soon.
    static HostServer::Options options() {
        HostServer::Options options;
        options.handshakeTimeout = std::chrono::seconds(5);
        options.listenAddress = asio::ip::make_address("127.0.0.1");
        return options;
    }

    /// A started server that reports to `events`.
    std::shared_ptr<HostServer> startServer(HostServer::Options serverOptions = options(),
                                            const std::function<void(HostServer&)>& install = {}) {
        auto made = HostServer::create(store ? store : (store = makeStore()), std::string(macName), advertiser,
                                       serverOptions);
        made->setOnEvent([log = events](const HostServer::Event& event) { log->add(event); });
        if (install) install(*made);
        made->start(true);
        return made;
    }

    void SetUp() override { server = startServer(); }

    void TearDown() override {
        if (!server) return;
        server->stop();
        // The phones of the test are gone with its body; let their connections end before the
        // callbacks' captures go.
        EXPECT_TRUE(eventually([&] { return server->liveChannels().empty(); }));
    }

    HostDevice::Endpoint endpoint() const { return loopback(server->port().value()); }

    Bytes hostKey() { return store->identity().publicKeyData(); }

    std::shared_ptr<SecureChannel> pair(const Phone& phone, std::optional<std::string> code) {
        return await(TetherClient::connect(endpoint(), phone.identity, phone.name, HandshakeMode::pair,
                                           std::move(code), {}));
    }

    /// The channel, once the server's first message (hostInfo) has been read from it.
    static std::shared_ptr<SecureChannel> greeted(std::shared_ptr<SecureChannel> channel) {
        auto first = receive(channel);
        EXPECT_TRUE(first && first->is<message::HostInfo>());
        return channel;
    }

    std::shared_ptr<SecureChannel> reconnect(const Phone& phone) {
        return await(TetherClient::connect(endpoint(), phone.identity, phone.name, HandshakeMode::connect,
                                           std::nullopt, {hostKey()}));
    }

    /// Pairs the phone with a fresh code and reads what the server sends before the phone's
    /// first message (hostInfo; nothing else is installed by default).
    std::shared_ptr<SecureChannel> pairNow(const Phone& phone) {
        return greeted(pair(phone, server->beginPairing()->code()));
    }

    /// The same over a transport of the test's own, not started yet.
    std::shared_ptr<SecureChannel> pairNow(const Phone& phone, std::shared_ptr<FrameTransport> transport) {
        return greeted(await(TetherClient::handshake(std::move(transport), phone.identity, phone.name,
                                                     HandshakeMode::pair, server->beginPairing()->code(), {})));
    }

    TemporaryFolder folder;
    std::shared_ptr<PeerStore> store;
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<HostServer> server;
};

/// The description of the TetherError that `call` throws, or "" when it throws none.
template <class F>
std::string tetherErrorOf(F&& call) {
    try {
        call();
    } catch (const TetherError& e) {
        return e.description();
    }
    return {};
}

}  // namespace tetherkit::testing
