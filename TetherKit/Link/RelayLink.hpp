#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Link/TrustedPeer.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Relay/WebSocketTask.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// The computer's side of the internet relay. While it runs it keeps one control socket open to
/// the relay's "/host" endpoint for the computer's room, tells the relay the digests of the relay
/// tokens that may reach it ("auths"), and opens one "/session" socket for every phone the relay
/// announces; each becomes a `WebSocketTransport` handed to the serve function, which runs the
/// accepting flow on it exactly like a local connection. The link reconnects by itself with a
/// growing pause. While a relay address is set it also makes the `relayCredentials` message that
/// tells a phone how to come in through the relay later.
///
/// The state is reported through the report function as (connected, detail):
/// - false "Desligado": every `stopRelay`, also first thing in `startRelay`;
/// - false "Endereço do servidor inválido": a control session could not build its address;
/// - true "Conectado ao servidor": the relay's first message arrived and "auths" was sent;
/// - false "Sem conexão com o servidor": a control session ended by a failed receive or by the
///   limit on the relay's first message;
/// - false "Reconectando ao servidor…": after every control session, just before the pause.
/// Nothing but "Desligado" is reported once the link was stopped or restarted: every loop carries
/// the generation it was started for and ends as soon as that is no longer the current one.
///
/// Threads: `startRelay`, `stopRelay`, `refreshRelayAuths` and `makeRelayCredentials` may be
/// called from any thread. The reconnect loop runs on a strand of its own; its reports and the
/// serve calls come from there, the report of `stopRelay` from its caller. No lock is held while
/// reporting, serving, sending or cancelling a socket.
///
/// Always held by `std::shared_ptr` (`create`). The loop holds the link weakly between attempts
/// and strongly for an attempt and the pause after it; call `stopRelay` before letting it go.
class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    /// The pauses between control sessions: after successive short sessions `first`, doubled
    /// each time up to `limit` (2, 4, 8, 16, 32, 60, 60 s); a session longer than `longSession`
    /// is followed by `first` and restarts the series at twice `first`.
    struct Backoff {
        Clock::Duration first = seconds(2.0);
        Clock::Duration limit = seconds(60.0);
        /// A session that lasted longer than this resets the series; exactly this long is short.
        Clock::Duration longSession = seconds(60.0);

        struct Step {
            /// The pause to take now.
            Clock::Duration pause;
            /// The back-off for the session after it.
            Clock::Duration next;
            friend bool operator==(const Step&, const Step&) = default;
        };

        /// The pause after a session that lasted `elapsed`, taken while the back-off is `current`.
        Step after(Clock::Duration current, Clock::Duration elapsed) const;
    };

    struct Options {
        /// Limit for the control socket to open and the relay's first message to arrive.
        Clock::Duration firstMessageTimeout = seconds(10.0);
        Backoff backoff;
        /// The largest message accepted on the control socket.
        std::size_t maximumControlMessageSize = 65'536;
        /// How long cancelling the control socket lets its closing handshake take.
        Clock::Duration closeTimeout = seconds(2.0);
        /// Trust anchors for "wss" on the control socket and, unless `session` names its own, on
        /// the "/session" sockets; null means the system's trust store. Verification stays on.
        std::shared_ptr<asio::ssl::context> tls;
        /// Options of every incoming phone's "/session" transport.
        WebSocketTransport::Options session;
        /// Where the loop and the sockets run; empty means the shared runtime.
        asio::any_io_executor executor;
        /// Measures how long each control session lasted.
        const Clock* clock = &Clock::steady();
    };

    /// Receives the link's state: connected or not, and the text to show.
    using ReportFunction = std::function<void(bool connected, const std::string& detail)>;
    /// Takes an incoming phone's transport, not started yet, and serves it (start-up exchange,
    /// handshake, messages) on a task of its own; must return at once.
    using ServeFunction = std::function<void(std::shared_ptr<FrameTransport> transport)>;

    /// Starts nothing. `store` gives the computer's identity (its room) and the phones' relay tokens.
    static std::shared_ptr<RelayLink> create(std::shared_ptr<PeerStore> store, ReportFunction report,
                                             ServeFunction serve, Options options);
    static std::shared_ptr<RelayLink> create(std::shared_ptr<PeerStore> store, ReportFunction report,
                                             ServeFunction serve);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    /// Stops any running link (reporting "Desligado"), sets the relay's base address and starts
    /// the reconnect loop with it, back-off at its first step.
    void startRelay(std::string url);

    /// Ends the loop and cancels the control socket (close code 1001), forgets the address and
    /// reports false "Desligado", also when nothing was running. Sessions of phones already
    /// handed to the serve function go on.
    void stopRelay();

    /// Sends "auths" again on the current control socket; nothing while there is none. A socket
    /// that is still opening sends it once it is open.
    void refreshRelayAuths();

    /// The `relayCredentials` message for the phone with this key while a relay address is set:
    /// the address, the room and the phone's relay token (issued and stored when it has none; the
    /// "auths" message is sent first so the relay knows a new token before the phone uses it).
    /// None while no address is set, for a phone that is not trusted, or when the store cannot
    /// keep a token.
    std::optional<TetherMessage> makeRelayCredentials(ByteView peerKey);

    /// The computer's room name on the relay, from the public key of the store's identity.
    /// Throws `PeerStore::StorageError` when the identity cannot be read or stored.
    std::string relayRoom();

    /// The relay's base address while the link is on; none while it is off.
    std::optional<std::string> relayURL() const;

    /// The "auths" message for these trusted phones: {"auths":[…]} with the lower-case hex
    /// SHA-256 of the UTF-8 text of every relay token, in list order; phones without a token are
    /// skipped, so the array may be empty.
    static std::string authsMessage(const std::vector<TrustedPeer>& peers);

    /// The session id a control message announces: a text message holding a JSON object whose
    /// "incoming" is a text of exactly 32 lower-case hexadecimal digits. None for anything else.
    static std::optional<std::string> incomingSessionID(const WebSocketTask::Message& message);

private:
    // Ends the running loop and its control socket (no report); both stop and destruction use it.
    void cancelRunning();
    class Task;

    RelayLink(std::shared_ptr<PeerStore> store, ReportFunction report, ServeFunction serve, Options options);

    static asio::awaitable<void> relayLoop(std::weak_ptr<RelayLink> weak, std::shared_ptr<Task> task,
                                           std::string url);
    asio::awaitable<void> relaySession(std::shared_ptr<Task> task, std::string url);
    static asio::awaitable<WebSocketTask::Message> openAndReceive(std::shared_ptr<WebSocketTask> control);
    static asio::awaitable<std::optional<WebSocketTask::Message>> receiveControlMessage(
        std::shared_ptr<WebSocketTask> control);
    void openRelaySession(const std::string& url, const std::string& sessionID);
    void publishRelayAuths();

    bool isCurrent(const Task& task) const;
    /// Reports unless `task` was stopped or replaced.
    void reportFor(const Task& task, bool connected, const std::string& detail);
    void report(bool connected, const std::string& detail);
    /// Cancels the session's socket and forgets it, unless a newer one replaced it.
    void endControl(const std::shared_ptr<WebSocketTask>& control);

    const std::shared_ptr<PeerStore> store_;
    const ReportFunction report_;
    const ServeFunction serve_;
    const Options options_;
    const asio::any_io_executor executor_;

    // Guards the three fields below; changes of the generation happen under it too.
    mutable std::mutex lock_;
    std::optional<std::string> relayURL_;
    std::shared_ptr<Task> relayTask_;
    std::shared_ptr<WebSocketTask> relayControl_;
    // Moves on at every start and stop; a loop started for another generation is over.
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tetherkit
