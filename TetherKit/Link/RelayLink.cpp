/*
 * Keeps a host reachable through a relay server. startRelay spawns relayLoop on a strand; each
 * round runs one control session, which sends the digests of the peers' tokens and then waits for
 * session ids. An id that passes the check becomes a transport handed to the serve callback.
 * Between rounds the loop pauses with a growing back-off. Starting and stopping raise a shared
 * generation number, and a run whose own number no longer matches ends at its next check. The lock
 * covers the current task, socket and address; callbacks, cancels and sends happen outside it.
 */
#include "TetherKit/Link/RelayLink.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"
#include "TetherKit/Relay/WithTimeout.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"

namespace tetherkit {

namespace {

constexpr const char* detailOff = "Desligado";
constexpr const char* detailBadAddress = "Endereço do servidor inválido";
constexpr const char* detailConnected = "Conectado ao servidor";
constexpr const char* detailNoConnection = "Sem conexão com o servidor";
constexpr const char* detailReconnecting = "Reconectando ao servidor…";

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// ---- back-off ----

RelayLink::Backoff::Step RelayLink::Backoff::after(Clock::Duration current, Clock::Duration elapsed) const {
    // With first = 1 s and limit = 30 s, short sessions in a row pause for 1, 2, 4, 8, 16, 30 and
    // 30 s. One session longer than longSession starts the row again: a pause of 1 s, then 2 s. A
    // session of exactly longSession still counts as short.
    if (elapsed > longSession) return {first, 2 * first};
    return {current, std::min(2 * current, limit)};
}

// ---- the relay task ----

// One run of the reconnect loop: the generation it was started for, and the strand it runs on,
// with the timer of its pause so that stopping the link cuts a pause short.
class RelayLink::Task : public std::enable_shared_from_this<Task> {
public:
    Task(std::uint64_t startedFor, const asio::any_io_executor& executor)
        : generation(startedFor), strand(asio::make_strand(executor)), timer_(strand) {}

    const std::uint64_t generation;
    // Declared before timer_, which is constructed from it.
    const asio::strand<asio::any_io_executor> strand;

    /// Sleeps for `duration`; returns early once `cancel` ran. Only on `strand`.
    asio::awaitable<void> pause(Clock::Duration duration) {
        timer_.expires_after(duration);
        // as_tuple delivers a cancelled wait as a result instead of an exception, so the loop
        // carries on to its generation check rather than ending in an error.
        co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    /// Wakes a pause. The loop checks its generation before every pause, on the strand, so a
    /// cancel that comes before the pause began finds it on its next check instead.
    void cancel() {
        // The timer may not be used from two threads at once, and cancel can be called from any of
        // them, hence the post to the strand. The captured pointer keeps the task alive until the
        // handler has run, even when the link has already let go of it.
        asio::post(strand, [self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    asio::steady_timer timer_;
};

// ---- creation ----

std::shared_ptr<RelayLink> RelayLink::create(std::shared_ptr<PeerStore> store, ReportFunction report,
                                             ServeFunction serve) {
    return create(std::move(store), std::move(report), std::move(serve), Options{});
}

std::shared_ptr<RelayLink> RelayLink::create(std::shared_ptr<PeerStore> store, ReportFunction report,
                                             ServeFunction serve, Options options) {
    return std::shared_ptr<RelayLink>(
        new RelayLink(std::move(store), std::move(report), std::move(serve), std::move(options)));
}

// The executor is chosen from options_, not from the parameter, which is moved from by then.
RelayLink::RelayLink(std::shared_ptr<PeerStore> store, ReportFunction report, ServeFunction serve, Options options)
    : store_(std::move(store)),
      report_(std::move(report)),
      serve_(std::move(serve)),
      options_(std::move(options)),
      executor_(options_.executor ? options_.executor : Runtime::shared().executor()) {}

RelayLink::~RelayLink() {
    // Nothing reports any more; a control socket that is left is closed.
    cancelRunning();
}

// ---- start and stop ----

void RelayLink::startRelay(std::string url) {
    // Reports the link as off even when nothing was running, so a start begins from a known state.
    stopRelay();

    std::shared_ptr<Task> task;
    std::shared_ptr<Task> replaced;
    {
        std::scoped_lock lock(lock_);
        // The second raise of one start. From generation 4, the stop makes 5 and this makes 6; a
        // task still holding 4 is stale from the stop on, and the new task holds 6.
        const auto generation = ++generation_;
        relayURL_ = url;
        task = std::make_shared<Task>(generation, executor_);
        // Another start that ran between our stop and here is replaced, never left running.
        replaced = std::exchange(relayTask_, task);
    }
    if (replaced) replaced->cancel();
    // The loop gets a weak pointer, so a spawned run that has not begun does not keep the link
    // alive.
    asio::co_spawn(task->strand, relayLoop(weak_from_this(), task, std::move(url)), asio::detached);
}

void RelayLink::stopRelay() {
    cancelRunning();
    report(false, detailOff);
}

void RelayLink::cancelRunning() {
    std::shared_ptr<Task> task;
    std::shared_ptr<WebSocketTask> control;
    {
        std::scoped_lock lock(lock_);
        // Raised before anything is cancelled, so a coroutine woken by the cancels below already
        // finds itself stale and does not report a lost connection.
        ++generation_;
        task = std::exchange(relayTask_, nullptr);
        control = std::exchange(relayControl_, nullptr);
        relayURL_.reset();
    }
    // The pointers were taken out under the lock, so two concurrent stops cannot cancel the same
    // task twice.
    if (task) task->cancel();
    // The session waiting on this socket sees its receive fail and ends without a word.
    if (control) control->cancel();
}

std::optional<std::string> RelayLink::relayURL() const {
    std::scoped_lock lock(lock_);
    return relayURL_;
}

bool RelayLink::isCurrent(const Task& task) const { return generation_.load() == task.generation; }

void RelayLink::report(bool connected, const std::string& detail) {
    if (report_) report_(connected, detail);
}

// The filter for everything a session reports: a run that was stopped or replaced must not
// overwrite the state shown for its successor.
void RelayLink::reportFor(const Task& task, bool connected, const std::string& detail) {
    if (isCurrent(task)) report(connected, detail);
}

// ---- the reconnect loop ----

asio::awaitable<void> RelayLink::relayLoop(std::weak_ptr<RelayLink> weak, std::shared_ptr<Task> task,
                                           std::string url) {
    std::optional<Clock::Duration> backoff;
    for (;;) {
        // Held through the session and the pause, so the members stay valid across each
        // suspension. It is released at the end of a round; if no other owner is left, the next
        // lock() fails and the loop ends.
        auto self = weak.lock();
        if (!self || !self->isCurrent(*task)) co_return;
        // Filled in here because the options can be reached only through the locked link.
        if (!backoff) backoff = self->options_.backoff.first;

        // Taken before the session, so the time spent connecting counts towards its length.
        const auto started = self->options_.clock->now();
        co_await self->relaySession(task, url);
        // Checked before the report below, or a stopped link would go from off back to
        // reconnecting.
        if (!self->isCurrent(*task)) co_return;

        self->report(false, detailReconnecting);
        const auto step = self->options_.backoff.after(*backoff, self->options_.clock->now() - started);
        co_await task->pause(step.pause);
        if (!self->isCurrent(*task)) co_return;
        backoff = step.next;
    }
}

// Opening and the first receive are one coroutine so that a single timeout covers both: a relay
// that accepts the connection but stays silent is given up like one that does not answer.
asio::awaitable<WebSocketTask::Message> RelayLink::openAndReceive(std::shared_ptr<WebSocketTask> control) {
    co_await control->open();
    co_return co_await control->receiveMessage();
}

asio::awaitable<std::optional<WebSocketTask::Message>> RelayLink::receiveControlMessage(
    std::shared_ptr<WebSocketTask> control) {
    // A closed, failed or cancelled socket all come out as nullopt, which the session takes as its
    // end.
    try {
        co_return co_await control->receiveMessage();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

asio::awaitable<void> RelayLink::relaySession(std::shared_ptr<Task> task, std::string url) {
    boost::urls::url address;
    try {
        // relayRoom needs the stored identity, so this line can also fail with a StorageError when
        // the address itself is fine. Either failure ends the session before a socket exists, and
        // the loop tries again after its pause.
        address = RelayEndpoint{url, relayRoom(), {}}.makeURL("/host");
    } catch (const TetherError&) {
        reportFor(*task, false, detailBadAddress);
        co_return;
    } catch (const PeerStore::StorageError& error) {
        log(std::string("TetherKit: relay link without a room: ") + error.what(), LogLevel::error);
        reportFor(*task, false, detailNoConnection);
        co_return;
    }

    WebSocketTask::Options socketOptions;
    socketOptions.maximumMessageSize = options_.maximumControlMessageSize;
    socketOptions.tls = options_.tls;
    socketOptions.closeTimeout = options_.closeTimeout;
    auto control = WebSocketTask::create(std::move(address), std::move(socketOptions), executor_);
    {
        std::scoped_lock lock(lock_);
        // Decided under the lock that `stopRelay` takes: either it finds this socket and cancels
        // it, or this session sees that it was stopped and opens nothing.
        if (!isCurrent(*task)) co_return;
        relayControl_ = control;
    }

    // The relay accepts the session with its first message, whatever it holds.
    bool accepted = false;
    try {
        co_await withTimeout(options_.firstMessageTimeout, openAndReceive(control));
        accepted = true;
    } catch (const std::exception&) {
    }
    if (!accepted) {
        reportFor(*task, false, detailNoConnection);
        endControl(control);
        co_return;
    }

    // The digests are handed to the socket before the link is reported as connected. The socket
    // was put in relayControl_ above, which is where publishRelayAuths finds it.
    publishRelayAuths();
    reportFor(*task, true, detailConnected);

    for (;;) {
        if (!isCurrent(*task)) break;
        auto message = co_await receiveControlMessage(control);
        if (!message) {
            reportFor(*task, false, detailNoConnection);
            break;
        }
        // Messages that carry no valid id are skipped without ending the session. The second check
        // covers a stop that came while the message was being received.
        if (auto sessionID = incomingSessionID(*message); sessionID && isCurrent(*task))
            openRelaySession(url, *sessionID);
    }
    endControl(control);
}

void RelayLink::endControl(const std::shared_ptr<WebSocketTask>& control) {
    control->cancel();
    std::scoped_lock lock(lock_);
    // Cleared only if it is still this session's socket. After a restart the member may hold the
    // successor's, and dropping that would leave stopRelay nothing to cancel.
    if (relayControl_ == control) relayControl_.reset();
}

void RelayLink::openRelaySession(const std::string& url, const std::string& sessionID) {
    boost::urls::url address;
    try {
        address = RelayEndpoint{url, relayRoom(), {}}.makeURL("/session", {{"id", sessionID}});
    } catch (const std::exception&) {
        return;  // this phone cannot be reached; the control session goes on
    }
    // A copy, so the link's TLS settings and executor fill the gaps for this one transport and
    // options_ stays as configured.
    auto transportOptions = options_.session;
    if (!transportOptions.tls) transportOptions.tls = options_.tls;
    if (!transportOptions.executor) transportOptions.executor = executor_;
    if (serve_) serve_(WebSocketTransport::create(std::move(address), std::move(transportOptions)));
}

// ---- auths and credentials ----

std::string RelayLink::authsMessage(const std::vector<TrustedPeer>& peers) {
    auto digests = json::Json::array();
    for (const auto& peer : peers) {
        if (!peer.relayToken) continue;
        // The digest is taken over the token's text, not over the bytes its Base64 stands for.
        // Each one is 32 bytes, sent as 64 hex digits; with no tokens at all the message still
        // goes out as {"auths":[]}.
        auto digest = crypto::sha256(asBytes(*peer.relayToken));
        digests.push_back(hexLower(digest));
    }
    return json::dump(json::Json{{"auths", std::move(digests)}});
}

void RelayLink::publishRelayAuths() {
    std::shared_ptr<WebSocketTask> control;
    {
        std::scoped_lock lock(lock_);
        // The pointer is copied so that the lock is not held while the store reads its record and
        // the socket sends.
        control = relayControl_;
    }
    if (!control) return;
    std::string message;
    try {
        message = authsMessage(store_->peers());
    } catch (const json::EncodeError&) {
        return;  // the next control session, credentials or refresh carries the full list again
    }
    control->sendText(std::move(message));
}

void RelayLink::refreshRelayAuths() { publishRelayAuths(); }

std::optional<TetherMessage> RelayLink::makeRelayCredentials(ByteView peerKey) {
    // No address means the relay is off, so no token is issued for a link that is not in use.
    std::optional<std::string> url = relayURL();
    if (!url) return std::nullopt;
    try {
        auto token = store_->relayToken(peerKey);
        if (!token) return std::nullopt;
        // Sends the list with the new token's digest before the credentials are returned, so the
        // relay is told of the token before the phone can receive it.
        publishRelayAuths();
        return TetherMessage(message::RelayCredentials{*url, relayRoom(), std::move(*token)});
    } catch (const PeerStore::StorageError& error) {
        // A token that could not be stored is never handed out.
        log(std::string("TetherKit: no relay credentials: ") + error.what(), LogLevel::error);
        return std::nullopt;
    }
}

// Derived from the public key, so the room stays the same across restarts until the store's
// identity is replaced.
std::string RelayLink::relayRoom() { return RelayEndpoint::roomName(store_->identity().publicKeyData()); }

std::optional<std::string> RelayLink::incomingSessionID(const WebSocketTask::Message& message) {
    if (message.kind != WebSocketTask::Message::Kind::text) return std::nullopt;
    json::Json value;
    try {
        value = json::parse(toString(message.data));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto* incoming = json::optional(value, "incoming");
    if (!incoming || !incoming->is_string()) return std::nullopt;
    const auto& id = incoming->get_ref<const std::string&>();
    // The id goes into the address of the session socket, so its form is checked exactly: 31
    // digits, or 32 with an uppercase "A" among them, are refused.
    if (id.size() != 32 || !std::all_of(id.begin(), id.end(), isLowerHex)) return std::nullopt;
    return id;
}

}  // namespace tetherkit
