#include "TetherKit/Link/HostServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Link/Handshake.hpp"
#include "TetherKit/Link/HandshakeMode.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/AcceptErrors.hpp"
#include "TetherKit/Support/Log.hpp"

namespace tetherkit {
namespace {

using asio::ip::tcp;

/// The name a phone goes by when its hello carried none.
constexpr std::string_view defaultPhoneName = "iPhone";

/// The refusal of a pair-mode hello while no pairing session is active.
constexpr std::string_view pairingNotActiveText = "pareamento não está ativo";

/// The user-visible text of a failed step: the link's own texts for its errors, the library's
/// description for the rest.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TetherError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

/// A registered phone as the replies to its requests see it.
class PhoneTarget final : public ReplyTarget {
public:
    explicit PhoneTarget(std::shared_ptr<SecureChannel> channel) : channel_(std::move(channel)) {}
    void send(const TetherMessage& message) override { channel_->send(message); }
    std::size_t pendingBytes() const override { return channel_->pendingBytes(); }

private:
    const std::shared_ptr<SecureChannel> channel_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

/// A place among the connections that are still in the handshake. Released when the handshake
/// ends, however it ends.
class HostServer::HandshakeSlot {
public:
    HandshakeSlot(std::shared_ptr<HostServer> server, std::optional<asio::ip::address> source)
        : server_(std::move(server)), source_(std::move(source)) {}
    HandshakeSlot(HandshakeSlot&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), source_(std::move(other.source_)) {}
    HandshakeSlot& operator=(HandshakeSlot&&) = delete;
    ~HandshakeSlot() { release(); }

    void release() {
        if (server_) server_->releaseHandshake(source_);
        server_.reset();
    }

private:
    std::shared_ptr<HostServer> server_;
    std::optional<asio::ip::address> source_;
};

/// A connection the server has taken and not yet handed over as a live channel. While it is
/// listed, `stop()` may close it; once closed that way it is never registered. Without this a
/// connection waiting in the handshake on a peer that never speaks would hold its flow (and the
/// flow its transport) for as long as the process runs.
class HostServer::Arrival {
public:
    Arrival(std::shared_ptr<HostServer> server, const std::shared_ptr<FrameTransport>& transport)
        : server_(std::move(server)), transport_(transport.get()) {
        std::scoped_lock lock(server_->lock_);
        server_->arrivals_.emplace(transport_, transport);
    }
    Arrival(Arrival&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), transport_(other.transport_) {}
    Arrival& operator=(Arrival&&) = delete;
    ~Arrival() {
        if (!server_) return;
        std::scoped_lock lock(server_->lock_);
        server_->arrivals_.erase(transport_);
    }

    /// Registers the phone's channel, in the same step as the connection leaves the arrivals;
    /// false when the server closed the connection first.
    bool handOver(Bytes key, std::shared_ptr<SecureChannel> channel) {
        std::scoped_lock lock(server_->lock_);
        if (server_->arrivals_.erase(transport_) == 0) return false;
        server_->liveChannels_.push_back({std::move(key), std::move(channel)});
        return true;
    }

private:
    std::shared_ptr<HostServer> server_;
    const FrameTransport* transport_;
};

/// The thread on which the application's callbacks for one phone run, one at a time: a handler
/// that blocks holds up only this phone. Started on first use.
class HostServer::CallbackThread {
public:
    CallbackThread() = default;
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;
    ~CallbackThread() {
        if (pool_) pool_->join();
    }

    /// Runs `work` there and resumes the caller with its result. A callback that throws is logged
    /// and counts as having given nothing.
    template <class F>
    auto run(F work) -> asio::awaitable<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, void,
                                                           std::optional<std::invoke_result_t<F&>>>> {
        using R = std::invoke_result_t<F&>;
        if (!pool_) pool_.emplace(1);
        if constexpr (std::is_void_v<R>) {
            co_await asio::co_spawn(
                pool_->get_executor(),
                [&work]() -> asio::awaitable<void> {
                    guarded([&] { work(); });
                    co_return;
                },
                asio::use_awaitable);
        } else {
            co_return co_await asio::co_spawn(
                pool_->get_executor(),
                [&work]() -> asio::awaitable<std::optional<R>> {
                    std::optional<R> result;
                    guarded([&] { result.emplace(work()); });
                    co_return result;
                },
                asio::use_awaitable);
        }
    }

private:
    template <class F>
    static void guarded(F&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            log(std::string("TetherKit: callback failed: ") + e.what(), LogLevel::error);
        } catch (...) {
            log("TetherKit: callback failed", LogLevel::error);
        }
    }

    std::optional<asio::thread_pool> pool_;
};

struct HostServer::Listener {
    explicit Listener(const asio::any_io_executor& executor) : acceptor(executor) {}
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    bool advertised = false;
};

// ---------------------------------------------------------------------------------------------

std::shared_ptr<HostServer> HostServer::create(std::shared_ptr<PeerStore> store, std::string displayName,
                                               std::shared_ptr<ServiceAdvertiser> advertiser, Options options) {
    std::shared_ptr<HostServer> server(
        new HostServer(std::move(store), std::move(displayName), std::move(advertiser), std::move(options)));
    const std::weak_ptr<HostServer> weak = server;
    server->relay_ = RelayLink::create(
        server->store_,
        [weak](bool connected, const std::string& detail) {
            if (auto self = weak.lock()) self->report(Event::relay(connected, detail));
        },
        [weak](std::shared_ptr<FrameTransport> transport) {
            auto self = weak.lock();
            if (!self) {
                transport->close();
                return;
            }
            // Each phone on a strand of its own, holding the server while it is served.
            asio::co_spawn(
                asio::make_strand(Runtime::shared().executor()),
                [self, transport]() -> asio::awaitable<void> { co_await self->handleRelayConnection(transport); },
                asio::detached);
        },
        server->options_.relay);
    return server;
}

std::shared_ptr<HostServer> HostServer::create(std::shared_ptr<PeerStore> store, std::string displayName,
                                               std::shared_ptr<ServiceAdvertiser> advertiser) {
    return create(std::move(store), std::move(displayName), std::move(advertiser), Options{});
}

HostServer::HostServer(std::shared_ptr<PeerStore> store, std::string displayName,
                       std::shared_ptr<ServiceAdvertiser> advertiser, Options options)
    : store_(std::move(store)),
      displayName_(std::move(displayName)),
      advertiser_(std::move(advertiser)),
      options_(std::move(options)),
      callbacks_(std::make_shared<const Callbacks>()) {}

HostServer::~HostServer() {
    // The relay loop holds only the link: without this its control socket would stay open.
    if (relay_) relay_->stopRelay();
    // The accept loop holds the server weakly: without this the socket would stay open until
    // the next phone knocked.
    if (listener_) {
        asio::post(queue_.executor(), [listener = listener_] {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
        });
        if (listener_->advertised && advertiser_) advertiser_->withdraw();
    }
}

// ---- callbacks ----

std::shared_ptr<const HostServer::Callbacks> HostServer::callbacks() const {
    std::scoped_lock lock(callbacksLock_);
    return callbacks_;
}

template <class Change>
void HostServer::changeCallbacks(Change change) {
    std::scoped_lock lock(callbacksLock_);
    auto next = std::make_shared<Callbacks>(*callbacks_);
    change(*next);
    callbacks_ = std::move(next);
}

void HostServer::setOnEvent(EventHandler handler) {
    changeCallbacks([&](Callbacks& c) { c.onEvent = std::move(handler); });
}
void HostServer::setOnMessage(MessageHandler handler) {
    changeCallbacks([&](Callbacks& c) { c.onMessage = std::move(handler); });
}
void HostServer::setScreenAspect(ScreenAspectProvider provider) {
    changeCallbacks([&](Callbacks& c) { c.screenAspect = std::move(provider); });
}
void HostServer::setOnRequest(RequestHandler handler) {
    changeCallbacks([&](Callbacks& c) { c.onRequest = std::move(handler); });
}
void HostServer::setGreeting(GreetingProvider provider) {
    changeCallbacks([&](Callbacks& c) { c.greeting = std::move(provider); });
}
void HostServer::setResponder(Responder responder) {
    changeCallbacks([&](Callbacks& c) { c.responder = std::move(responder); });
}

void HostServer::report(const Event& event) {
    auto current = callbacks();
    if (current->onEvent) current->onEvent(event);
}

// ---- relay link ----

void HostServer::startRelay(std::string url) { relay_->startRelay(std::move(url)); }

void HostServer::stopRelay() { relay_->stopRelay(); }

void HostServer::refreshRelayAuths() { relay_->refreshRelayAuths(); }

std::optional<TetherMessage> HostServer::makeRelayCredentials(ByteView peerKey) {
    return relay_->makeRelayCredentials(peerKey);
}

std::string HostServer::relayRoom() { return relay_->relayRoom(); }

// ---- listener ----

void HostServer::start(bool advertise) {
    {
        std::scoped_lock lock(lock_);
        if (listener_) return;
    }
    auto listener = std::make_shared<Listener>(queue_.executor());
    auto& acceptor = listener->acceptor;
    if (options_.listenAddress) {
        const tcp::endpoint endpoint(*options_.listenAddress, 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
    } else {
        // One socket for both families; a system without IPv6 gets an IPv4 one.
        boost::system::error_code error;
        acceptor.open(tcp::v6(), error);
        if (!error) acceptor.set_option(asio::ip::v6_only(false), error);
        if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), 0), error);
        if (error) {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            acceptor.open(tcp::v4());
            acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), 0));
        }
    }
    acceptor.listen();
    listener->port = acceptor.local_endpoint().port();
    listener->advertised = advertise && advertiser_;
    {
        std::scoped_lock lock(lock_);
        if (listener_) return;  // another start won the race; ours closes as it goes
        listener_ = listener;
    }
    if (listener->advertised) {
        advertiser_->advertise({displayName_, std::string(Protocol::serviceType), listener->port});
    }
    asio::co_spawn(queue_.executor(), acceptLoop(weak_from_this(), listener), asio::detached);
}

void HostServer::stop() {
    std::shared_ptr<Listener> listener;
    {
        std::scoped_lock lock(lock_);
        listener = std::exchange(listener_, nullptr);
    }
    if (listener) {
        // Closed before returning, so no phone that connects afterwards is taken.
        queue_.sync([&] {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
        });
        if (listener->advertised && advertiser_) advertiser_->withdraw();
    }
    stopRelay();
    // Last, so that a phone the listener or the relay took while we stopped is among them.
    closeArrivals();
}

void HostServer::closeArrivals() {
    std::map<const FrameTransport*, std::weak_ptr<FrameTransport>> arrivals;
    {
        std::scoped_lock lock(lock_);
        arrivals.swap(arrivals_);
    }
    // Each flow sees the end of its frames at its next wait and ends there, without an event.
    for (const auto& [key, weak] : arrivals) {
        if (auto transport = weak.lock()) transport->close();
    }
}

std::optional<std::uint16_t> HostServer::port() const {
    std::scoped_lock lock(lock_);
    if (!listener_) return std::nullopt;
    return listener_->port;
}

asio::awaitable<void> HostServer::acceptLoop(std::weak_ptr<HostServer> weak, std::shared_ptr<Listener> listener) {
    // Runs on "tetherkit.host"; events are queued there in order, with the queue's label.
    auto reportOnQueue = [weak](Event event) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak, event = std::move(event)] {
            if (auto server = weak.lock()) server->report(event);
        });
    };
    reportOnQueue(Event::listening());
    bool shortOfResources = false;
    for (;;) {
        auto [error, socket] = co_await listener->acceptor.async_accept(
            Runtime::shared().executor(), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        if (!error) {
            shortOfResources = false;
            self->serveAccepted(std::move(socket));
            continue;
        }
        if (isConnectionGone(error)) continue;
        if (isResourceShortage(error)) {
            // Out of descriptors: the pending connection stays in the backlog until one is free.
            if (!shortOfResources) {
                log("TetherKit: cannot accept a connection (" + error.message() + "); trying again shortly",
                    LogLevel::error);
                shortOfResources = true;
            }
            asio::steady_timer pause(listener->acceptor.get_executor(), self->options_.acceptRetryDelay);
            self.reset();
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // The listener is left as it is; no phone can connect until the server is started again.
        reportOnQueue(Event::failed(error.message()));
        co_return;
    }
}

std::optional<HostServer::HandshakeSlot> HostServer::reserveHandshake(std::optional<asio::ip::address> source) {
    // An IPv4 phone reaching the dual-stack listener shows up as an IPv4-mapped IPv6 address:
    // count it under its IPv4 address, like one reaching an IPv4 listener.
    if (source && source->is_v6() && source->to_v6().is_v4_mapped())
        source = asio::ip::make_address_v4(asio::ip::v4_mapped, source->to_v6());
    {
        std::scoped_lock lock(pendingLock_);
        if (pendingHandshakes_ >= options_.maxPendingHandshakes) return std::nullopt;
        if (source) {
            const auto found = pendingByAddress_.find(*source);
            const std::size_t fromThere = found == pendingByAddress_.end() ? 0 : found->second;
            if (fromThere >= options_.maxPendingHandshakesPerAddress) return std::nullopt;
            pendingByAddress_[*source] = fromThere + 1;
        }
        ++pendingHandshakes_;
    }
    return HandshakeSlot(shared_from_this(), std::move(source));
}

void HostServer::releaseHandshake(const std::optional<asio::ip::address>& source) {
    std::scoped_lock lock(pendingLock_);
    --pendingHandshakes_;
    if (!source) return;
    const auto found = pendingByAddress_.find(*source);
    if (found != pendingByAddress_.end() && --found->second == 0) pendingByAddress_.erase(found);
}

void HostServer::serveAccepted(tcp::socket socket) {
    boost::system::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) {  // gone before we looked at it
        socket.close(error);
        return;
    }
    auto slot = reserveHandshake(remote.address());
    if (!slot) {
        // Too many connections (in all, or from this address) are proving nothing yet: this one
        // is not even read.
        socket.close(error);
        return;
    }
    socket.set_option(tcp::no_delay(true), error);
    auto transport = std::make_shared<FramedConnection>(std::move(socket));
    // Listed here, on "tetherkit.host", before the flow runs: `stop()` closes the listener on
    // this queue first, so every connection it took is listed by then.
    Arrival arrival(shared_from_this(), transport);
    asio::co_spawn(asio::make_strand(Runtime::shared().executor()),
                   serve(std::move(transport), std::move(*slot), std::move(arrival)), asio::detached);
}

// ---- pairing ----

std::shared_ptr<PairingSession> HostServer::beginPairing() {
    auto session = std::make_shared<PairingSession>(options_.pairingTimeToLive, *options_.clock);
    std::scoped_lock lock(lock_);
    pairing_ = session;
    return session;
}

void HostServer::endPairing() {
    std::scoped_lock lock(lock_);
    if (pairing_) pairing_->end();  // the session's lock inside the server's
    pairing_.reset();
}

std::shared_ptr<PairingSession> HostServer::pairing() const {
    std::scoped_lock lock(lock_);
    return pairing_;
}

// ---- phones ----

void HostServer::broadcast(const TetherMessage& message) {
    std::vector<std::shared_ptr<SecureChannel>> channels;
    {
        std::scoped_lock lock(lock_);
        channels.reserve(liveChannels_.size());
        for (const auto& live : liveChannels_) channels.push_back(live.channel);
    }
    for (const auto& channel : channels) channel->send(message);
}

void HostServer::disconnectPeer(ByteView key) {
    std::vector<std::shared_ptr<SecureChannel>> channels;
    {
        std::scoped_lock lock(lock_);
        for (const auto& live : liveChannels_) {
            if (std::ranges::equal(live.key, key)) channels.push_back(live.channel);
        }
    }
    // Each connection's own end step reports the disconnection and removes its entry.
    for (const auto& channel : channels) channel->close();
}

void HostServer::addLiveChannel(Bytes key, std::shared_ptr<SecureChannel> channel) {
    std::scoped_lock lock(lock_);
    liveChannels_.push_back({std::move(key), std::move(channel)});
}

std::vector<HostServer::LiveChannel> HostServer::liveChannels() const {
    std::scoped_lock lock(lock_);
    return liveChannels_;
}

void HostServer::removeLiveChannel(const std::shared_ptr<SecureChannel>& channel) {
    std::scoped_lock lock(lock_);
    std::erase_if(liveChannels_, [&](const LiveChannel& live) { return live.channel == channel; });
}

// ---- accepting a phone ----

asio::awaitable<void> HostServer::handleConnection(std::shared_ptr<FrameTransport> transport) {
    // A transport handed in from outside has no source address we could count it under.
    auto slot = reserveHandshake(std::nullopt);
    if (!slot) {
        transport->close();
        co_return;
    }
    Arrival arrival(shared_from_this(), transport);
    co_await serve(std::move(transport), std::move(*slot), std::move(arrival));
}

asio::awaitable<void> HostServer::handleRelayConnection(std::shared_ptr<FrameTransport> transport) {
    co_await handleConnection(std::move(transport));
}

asio::awaitable<void> HostServer::serve(std::shared_ptr<FrameTransport> transport, HandshakeSlot slot,
                                        Arrival arrival) {
    const auto self = shared_from_this();  // the server lives as long as any phone it serves
    CallbackThread callbackThread;
    std::optional<std::string> refusal;
    const auto refuse = [&](std::string text) -> asio::awaitable<void> {
        co_await callbackThread.run([&] { report(Event::rejected(std::move(text))); });
        transport->close();
    };

    // The transport. One that cannot start is closed all the same, so no socket is left behind.
    bool started = false;
    try {
        co_await transport->start();
        started = true;
    } catch (...) {
    }
    if (!started) {
        transport->close();
        co_return;
    }

    // The phone's hello; silence, the end of the stream or something that is no hello ends the
    // connection without a word.
    FrameReader reader(transport->frames());
    const auto clientHello = co_await reader.next(options_.handshakeTimeout);
    const auto mode = clientHello ? Handshake::peekMode(*clientHello) : std::nullopt;
    if (!mode) {
        transport->close();
        co_return;
    }

    // Our identity. One that cannot be read refuses the phone; it is never replaced behind the
    // presenter's back, which would silently unpair every phone.
    std::optional<Identity> identity;
    try {
        identity = store_->identity();
    } catch (const std::exception& e) {
        refusal = std::string("Não foi possível ler a identidade deste Mac: ") + e.what();
    }
    if (refusal) {
        co_await refuse(std::move(*refusal));
        co_return;
    }
    Handshake handshake(Handshake::Role::host, *mode, *identity, displayName_);

    // The pair gate: a phone asks to pair only while a code is shown and has attempts left.
    const auto session = pairing();
    if (*mode == HandshakeMode::pair && !(session && session->isActive())) {
        co_await refuse(std::string(pairingNotActiveText));
        co_return;
    }

    // Our hello goes out before the phone's is checked; then the keys.
    std::shared_ptr<FrameCipher> cipher;
    try {
        transport->send(handshake.makeHello());
        handshake.receive(*clientHello);
        cipher = handshake.makeCipher();
    } catch (...) {
        refusal = errorText(std::current_exception());
    }
    if (refusal) {
        co_await refuse(std::move(*refusal));
        co_return;
    }

    const auto proofFrame = co_await reader.next(options_.handshakeTimeout);
    if (!proofFrame) {
        transport->close();
        co_return;
    }

    // The phone's proof, then ours.
    std::optional<std::string> code;
    std::optional<std::string> pairedName;
    Bytes peerKey;
    try {
        const Bytes proof = cipher->open(*proofFrame);
        if (*mode == HandshakeMode::connect) {
            std::vector<Bytes> trustedKeys;
            for (const auto& peer : store_->peers()) trustedKeys.push_back(peer.key);
            handshake.verifyPeer(proof, trustedKeys, std::nullopt);
        } else {
            // Counted under the session's lock before the proof is checked; with no attempt left
            // this refuses as a wrong code without checking, so connections that all passed the
            // gate together still get no more than the session's attempts between them.
            code = session->useAttempt();
            handshake.verifyPeer(proof, {}, code);
            session->end();
            endPairing();
            pairedName = handshake.peerDeviceName().value_or(std::string(defaultPhoneName));
            store_->trust(*handshake.peerStaticKeyData(), *pairedName);
        }
        peerKey = *handshake.peerStaticKeyData();
    } catch (...) {
        refusal = errorText(std::current_exception());
    }
    if (refusal) {
        co_await refuse(std::move(*refusal));
        co_return;
    }
    if (pairedName) {
        co_await callbackThread.run([&] { report(Event::paired(*pairedName)); });
    }
    try {
        cipher->seal(handshake.makeProof(code), [&](Bytes&& frame) { transport->send(std::move(frame)); });
    } catch (...) {
        refusal = errorText(std::current_exception());
    }
    if (refusal) {
        co_await refuse(std::move(*refusal));
        co_return;
    }
    slot.release();

    // Registration and greeting.
    const auto relayCredentials = co_await callbackThread.run([&] { return makeRelayCredentials(peerKey); });
    const auto peerName = handshake.peerDeviceName();
    auto channel = SecureChannel::create(transport, cipher, reader, *handshake.peerStaticKey(), peerName);
    if (!arrival.handOver(peerKey, channel)) {  // the server stopped first: no session
        transport->close();
        co_return;
    }
    co_await callbackThread.run(
        [&] { report(Event::phoneConnected(peerName.value_or(std::string(defaultPhoneName)))); });
    channel->send(message::HostInfo{displayName_, std::to_string(Protocol::hostInfoVersion)});
    {
        // For the greeting only: kept for the connection's life, the callbacks would hold what
        // the application gave them (its router and all it owns) after the application cleared
        // them, and let it go on a network thread whenever the phone leaves.
        const auto current = callbacks();
        if (current->screenAspect) {
            if (auto aspect = co_await callbackThread.run(current->screenAspect)) {
                channel->send(message::ScreenAspect{*aspect});
            }
        }
        if (current->greeting) {
            if (auto greeting = co_await callbackThread.run(current->greeting)) {
                for (const auto& message : *greeting) channel->send(message);
            }
        }
    }
    if (relayCredentials && *relayCredentials) channel->send(**relayCredentials);

    const auto target = std::make_shared<PhoneTarget>(channel);
    co_await messageLoop(channel, Reply(target), callbackThread);

    co_await callbackThread.run([&] {
        target->close();
        report(Event::phoneDisconnected());
    });
    removeLiveChannel(channel);
    transport->close();
}

asio::awaitable<void> HostServer::messageLoop(const std::shared_ptr<SecureChannel>& channel, const Reply& reply,
                                              CallbackThread& callbackThread) {
    for (;;) {
        auto message = co_await channel->next();
        if (!message) co_return;
        if (message->is<message::Ping>()) {
            channel->send(message::Pong{});
            continue;
        }
        co_await callbackThread.run([&] {
            // Read anew for every message.
            const auto current = callbacks();
            if (current->responder) {
                if (auto answer = current->responder(*message)) {
                    channel->send(*answer);
                    return;
                }
            }
            if (current->onRequest && current->onRequest(*message, reply)) return;
            if (current->onMessage) current->onMessage(*message);
        });
    }
}

}  // namespace tetherkit
