#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Link/PairingSession.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Link/RelayLink.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Link/ServiceAdvertiser.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace tetherkit {

/// The computer's end of the link. It listens for phones on a TCP port the system chooses,
/// advertises itself by DNS-SD under its display name, keeps the current pairing session and runs
/// one accepting flow per connection: the host side of the handshake, then the phone's messages.
///
/// Every phone whose handshake succeeded is a live channel, registered under the phone's public
/// key. The server knows nothing of what messages mean: the application installs callbacks that
/// receive the events and messages, answer requests and supply what each phone gets right after
/// it connects. Install them before `start`.
///
/// Threads: the listener's `listening` and `failed` events arrive on the serial queue
/// "tetherkit.host". Each connection runs as a coroutine on its own strand of the shared runtime;
/// the application's callbacks for one phone run one at a time on a thread of that connection's
/// own, so a handler that blocks delays only its own phone, never the network or other phones.
/// `broadcast`, `disconnectPeer`, the pairing operations and the replies may be called
/// from any thread.
///
/// Locks: the server's lock guards the current pairing session and the live channels, held only
/// for short reads and writes; it is taken before a pairing session's lock, never the other way
/// round, and never held while sending, closing a transport or calling a callback.
///
/// Always held by `std::shared_ptr` (`HostServer::create`).
class HostServer : public std::enable_shared_from_this<HostServer> {
public:
    /// Connection and listener events.
    class Event {
    public:
        /// A phone proved the pairing code and is now trusted; its device name or "iPhone".
        struct Paired {
            std::string name;
            friend bool operator==(const Paired&, const Paired&) = default;
        };
        /// A phone's channel was registered, just before its greeting.
        struct PhoneConnected {
            std::string name;
            friend bool operator==(const PhoneConnected&, const PhoneConnected&) = default;
        };
        /// A phone's handshake was refused; the text says why.
        struct Rejected {
            std::string text;
            friend bool operator==(const Rejected&, const Rejected&) = default;
        };
        /// The listener failed; the network error's text.
        struct Failed {
            std::string text;
            friend bool operator==(const Failed&, const Failed&) = default;
        };
        /// State of the relay link.
        struct Relay {
            bool connected = false;
            std::string detail;
            friend bool operator==(const Relay&, const Relay&) = default;
        };
        /// The listener accepts connections.
        struct Listening {
            friend bool operator==(const Listening&, const Listening&) = default;
        };
        /// A phone's channel ended.
        struct PhoneDisconnected {
            friend bool operator==(const PhoneDisconnected&, const PhoneDisconnected&) = default;
        };

        using Value = std::variant<Paired, PhoneConnected, Rejected, Failed, Relay, Listening, PhoneDisconnected>;

        template <class T>
            requires std::is_constructible_v<Value, T>
        Event(T value) : value_(std::move(value)) {}

        static Event paired(std::string name) { return Paired{std::move(name)}; }
        static Event phoneConnected(std::string name) { return PhoneConnected{std::move(name)}; }
        static Event rejected(std::string text) { return Rejected{std::move(text)}; }
        static Event failed(std::string text) { return Failed{std::move(text)}; }
        static Event relay(bool connected, std::string detail) { return Relay{connected, std::move(detail)}; }
        static Event listening() { return Listening{}; }
        static Event phoneDisconnected() { return PhoneDisconnected{}; }

        const Value& value() const { return value_; }
        template <class T>
        bool is() const {
            return std::holds_alternative<T>(value_);
        }
        template <class T>
        const T* getIf() const {
            return std::get_if<T>(&value_);
        }

        friend bool operator==(const Event&, const Event&) = default;

    private:
        Value value_;
    };

    using EventHandler = std::function<void(const Event&)>;
    /// Last handler of a phone's message.
    using MessageHandler = std::function<void(const TetherMessage&)>;
    /// Width divided by height, sent to each phone after it connects.
    using ScreenAspectProvider = std::function<double()>;
    /// Second handler of a phone's message: true when it handled it. The reply reaches that
    /// phone's connection (any thread, also after the handler returned), reports the bytes still
    /// waiting to be written to it, names the connection and tells when it has ended: its
    /// `whenClosed` callbacks run on the phone's callback thread after its last message was
    /// handled, before the `phoneDisconnected` event.
    using RequestHandler = std::function<bool(const TetherMessage&, const Reply&)>;
    /// Messages sent to each phone after it connects, in order.
    using GreetingProvider = std::function<std::vector<TetherMessage>()>;
    /// First handler of a phone's message: a message is the answer, sent back at once.
    using Responder = std::function<std::optional<TetherMessage>(const TetherMessage&)>;

    /// One phone's registration: its public key and its channel.
    struct LiveChannel {
        Bytes key;
        std::shared_ptr<SecureChannel> channel;
    };

    struct Options {
        /// Each wait of the handshake for the phone's next frame (its hello, its proof).
        Clock::Duration handshakeTimeout = seconds(8.0);
        /// How long a pairing code from `beginPairing` stays valid, in seconds.
        double pairingTimeToLive = PairingSession::defaultTimeToLive;
        /// Connections that may be in the handshake at once; further ones are closed at once.
        std::size_t maxPendingHandshakes = 32;
        /// Of those, the connections the listener accepted from one source address, so that one
        /// machine that keeps connecting and saying nothing cannot take every place from the
        /// phones (each phone comes from an address of its own). Phones that come through the
        /// relay count only against the server-wide limit, never against the relay's address.
        std::size_t maxPendingHandshakesPerAddress = 8;
        /// The pause of the accept loop when the process is out of file descriptors.
        Clock::Duration acceptRetryDelay = std::chrono::milliseconds(100);
        /// The address to listen on; none listens on every address (IPv6 and IPv4).
        std::optional<asio::ip::address> listenAddress;
        /// Time of the pairing sessions; must outlive the server.
        const Clock* clock = &Clock::steady();
        /// The relay link's time limits, back-off and trust anchors.
        RelayLink::Options relay;
    };

    /// Stores the values; starts nothing. `advertiser` may be null (nothing is advertised).
    static std::shared_ptr<HostServer> create(std::shared_ptr<PeerStore> store, std::string displayName,
                                              std::shared_ptr<ServiceAdvertiser> advertiser, Options options);
    static std::shared_ptr<HostServer> create(std::shared_ptr<PeerStore> store, std::string displayName,
                                              std::shared_ptr<ServiceAdvertiser> advertiser = nullptr);

    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    const std::string& displayName() const { return displayName_; }
    const std::shared_ptr<PeerStore>& store() const { return store_; }

    // ---- callbacks (install before `start`; each is read anew every time it is called) ----

    void setOnEvent(EventHandler handler);
    void setOnMessage(MessageHandler handler);
    void setScreenAspect(ScreenAspectProvider provider);
    void setOnRequest(RequestHandler handler);
    void setGreeting(GreetingProvider provider);
    void setResponder(Responder responder);

    // ---- listener ----

    /// Starts listening on a port the system chooses (every address, IPv6 and IPv4, unless the
    /// options name one) and, when `advertise` is true, announces the service under the display
    /// name. Throws `boost::system::system_error` when the listener cannot be created; readiness
    /// is reported later as `listening` on "tetherkit.host". Does nothing while a listener runs.
    void start(bool advertise);

    /// Closes and forgets the listener, withdraws the announcement, then stops the relay link.
    /// Live channels and the pairing session stay as they are. Connections that have not become
    /// live channels yet (still in the handshake) are closed: nothing is left waiting on them.
    void stop();

    /// The listener's port, or none while there is no listener.
    std::optional<std::uint16_t> port() const;

    // ---- pairing ----

    /// A new pairing session that is now the current one; the one it replaces keeps its counter.
    std::shared_ptr<PairingSession> beginPairing();
    /// Ends the current pairing session, if any: no attempt is left, and it is forgotten.
    void endPairing();
    /// The current pairing session, or none.
    std::shared_ptr<PairingSession> pairing() const;

    // ---- phones ----

    /// Sends the message to every live channel; failures are dropped per channel.
    void broadcast(const TetherMessage& message);
    /// Closes every live channel registered under `key`. The entries leave when their
    /// connections have ended.
    void disconnectPeer(ByteView key);
    /// Appends a registration; used by the accepting flow.
    void addLiveChannel(Bytes key, std::shared_ptr<SecureChannel> channel);
    /// A copy of the registrations, in the order the phones connected.
    std::vector<LiveChannel> liveChannels() const;

    /// Reports an event to the application's event handler, on the calling thread (the relay link
    /// reports its state through this).
    void report(const Event& event);

    // ---- relay link (`RelayLink`; its state arrives as `relay` events) ----

    /// Stops any running relay link, then keeps a control socket open to the relay at `url`
    /// (reconnecting by itself) and serves every phone the relay announces.
    void startRelay(std::string url);
    /// Stops the relay link and reports `relay` false "Desligado", also when it was not running.
    /// Phones already connected through the relay stay connected.
    void stopRelay();
    /// Sends the relay the digests of the phones' relay tokens again (after a phone was removed).
    void refreshRelayAuths();
    /// The `relayCredentials` message for the phone with this key while a relay address is set
    /// (issuing its relay token when it has none), or none.
    std::optional<TetherMessage> makeRelayCredentials(ByteView peerKey);
    /// This computer's room name on the relay. Throws `PeerStore::StorageError` when the
    /// identity cannot be read or stored.
    std::string relayRoom();

    // ---- accepting a phone ----

    /// The life of one accepted TCP connection: handshake, registration, greeting, messages,
    /// end. Returns when the connection is over. Run it on a strand of its own. A transport
    /// handed in here counts against the server-wide handshake limit only; the listener's own
    /// connections count against their source address as well.
    asio::awaitable<void> handleConnection(std::shared_ptr<FrameTransport> transport);

    /// The same flow for a phone that reaches us through the relay (never counted against the
    /// relay's address).
    asio::awaitable<void> handleRelayConnection(std::shared_ptr<FrameTransport> transport);

private:
    class HandshakeSlot;
    class Arrival;
    class CallbackThread;
    struct Listener;
    struct Callbacks {
        EventHandler onEvent;
        MessageHandler onMessage;
        ScreenAspectProvider screenAspect;
        RequestHandler onRequest;
        GreetingProvider greeting;
        Responder responder;
    };

    HostServer(std::shared_ptr<PeerStore> store, std::string displayName,
               std::shared_ptr<ServiceAdvertiser> advertiser, Options options);

    std::shared_ptr<const Callbacks> callbacks() const;
    template <class Change>
    void changeCallbacks(Change change);
    /// A place in the handshake, counted against `source` as well when one is given; none when
    /// either limit is reached.
    std::optional<HandshakeSlot> reserveHandshake(std::optional<asio::ip::address> source);
    void releaseHandshake(const std::optional<asio::ip::address>& source);
    asio::awaitable<void> acceptLoop(std::weak_ptr<HostServer> weak, std::shared_ptr<Listener> listener);
    void serveAccepted(asio::ip::tcp::socket socket);
    asio::awaitable<void> serve(std::shared_ptr<FrameTransport> transport, HandshakeSlot slot, Arrival arrival);
    /// Closes every connection that has not been handed over as a live channel.
    void closeArrivals();
    asio::awaitable<void> messageLoop(const std::shared_ptr<SecureChannel>& channel, const Reply& reply,
                                      CallbackThread& callbacks);
    void removeLiveChannel(const std::shared_ptr<SecureChannel>& channel);

    const std::shared_ptr<PeerStore> store_;
    const std::string displayName_;
    const std::shared_ptr<ServiceAdvertiser> advertiser_;
    const Options options_;
    SerialQueue queue_{"tetherkit.host"};
    // Made once by `create`, which hands it the server weakly.
    std::shared_ptr<RelayLink> relay_;

    // Replaced as a whole when one callback changes, so a reader copies one pointer.
    mutable std::mutex callbacksLock_;
    std::shared_ptr<const Callbacks> callbacks_;

    // Guards the listener, the current pairing session, the live channels and the arrivals.
    mutable std::mutex lock_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<PairingSession> pairing_;
    std::vector<LiveChannel> liveChannels_;
    // Connections taken and not yet live channels, by transport. A connection leaves this list
    // either by becoming a live channel or by ending; `stop()` empties it and closes them.
    std::map<const FrameTransport*, std::weak_ptr<FrameTransport>> arrivals_;

    // Connections still in the handshake: in all, and per source address of accepted ones.
    std::mutex pendingLock_;
    std::size_t pendingHandshakes_ = 0;
    std::map<asio::ip::address, std::size_t> pendingByAddress_;
};

}  // namespace tetherkit
