/*
 * Runs one client WebSocket as a small state machine whose phase and queue are touched only on a
 * single strand, so no lock guards them. Opening goes through name lookup, TCP connect, TLS for
 * "wss" and the WebSocket upgrade, and only then do the messages queued so far start to leave.
 * Outgoing messages are written one after another, while incoming ones are read only on request.
 * Cancelling an open socket lets the queue drain and then closes, with a timer that drops the
 * connection if this takes too long.
 */
#include "TetherKit/Relay/WebSocketTask.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/scheme.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <variant>

namespace tetherkit {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

[[noreturn]] void fail(boost::system::error_code code) { throw boost::system::system_error(code); }

}  // namespace

// Holds the stream in a variant that is filled in the constructor or not at all; the empty
// alternative stands for a scheme that cannot be opened.
struct WebSocketTask::Socket {
    // `tls` is set for "wss", null for "ws"; `usable` is false for any other scheme.
    Socket(const Executor& strand, bool usable, ssl::context* tls) : resolver(strand), closeTimer(strand) {
        if (!usable) return;
        if (tls)
            stream.emplace<SecureStream>(strand, *tls);
        else
            stream.emplace<PlainStream>(strand);
    }

    bool usable() const { return !std::holds_alternative<std::monostate>(stream); }

    /// Calls `f` with the WebSocket stream, whichever kind it is.
    template <class F>
    decltype(auto) with(F&& f) {
        // Check `usable()` first: with no stream in the variant, `std::get` throws. `f` must
        // return the same type for both streams, because `decltype(auto)` deduces a single one.
        if (auto* plain = std::get_if<PlainStream>(&stream)) return f(*plain);
        return f(std::get<SecureStream>(stream));
    }

    // Reaches the TCP stream beneath the WebSocket, with or without TLS between them, so
    // connecting and closing need no case for the scheme.
    beast::tcp_stream& tcpStream() {
        return with([](auto& ws) -> beast::tcp_stream& { return beast::get_lowest_layer(ws); });
    }

    std::variant<std::monostate, PlainStream, SecureStream> stream;
    tcp::resolver resolver;
    asio::steady_timer closeTimer;
};

std::shared_ptr<WebSocketTask> WebSocketTask::create(boost::urls::url url, Options options,
                                                     asio::any_io_executor executor) {
    return std::shared_ptr<WebSocketTask>(new WebSocketTask(std::move(url), std::move(options), std::move(executor)));
}

WebSocketTask::WebSocketTask(boost::urls::url url, Options options, asio::any_io_executor executor)
    : url_(std::move(url)), options_(std::move(options)), strand_(asio::make_strand(std::move(executor))) {
    const auto scheme = url_.scheme_id();
    const bool secure = scheme == boost::urls::scheme::wss;
    // The context must be chosen before the socket is made, because a null pointer makes `Socket`
    // pick the plain stream.
    if (secure) tls_ = options_.tls ? options_.tls : systemTLSContext();
    socket_ = std::make_unique<Socket>(strand_, secure || scheme == boost::urls::scheme::ws, tls_.get());
}

WebSocketTask::~WebSocketTask() = default;

std::shared_ptr<ssl::context> WebSocketTask::systemTLSContext() {
    // Built on first use and shared by later callers; the language makes the initialisation of a
    // local static thread-safe.
    static const std::shared_ptr<ssl::context> context = [] {
        auto made = std::make_shared<ssl::context>(ssl::context::tls_client);
        made->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        made->set_default_verify_paths();
        made->set_verify_mode(ssl::verify_peer);
        return made;
    }();
    return context;
}

// ---- opening ----

asio::awaitable<void> WebSocketTask::open() {
    // The caller may run on another executor: `co_spawn` moves the work to the strand and brings
    // the result or the exception back.
    return asio::co_spawn(strand_, openOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> WebSocketTask::openOnStrand(std::shared_ptr<WebSocketTask> self) {
    co_await self->openSocket();
}

// Called after each awaited step of the opening, because a cancel may arrive when the step has
// already succeeded and there is nothing left to abort. After a finished name lookup, for example,
// the connect would simply open the socket again.
void WebSocketTask::throwIfCancelled() const {
    if (cancelRequested_) fail(asio::error::operation_aborted);
}

asio::awaitable<void> WebSocketTask::openSocket() {
    // Checked outside the `try`, so a second call throws without running the cleanup, which would
    // drop the first call's connection.
    if (phase_ != Phase::idle) fail(asio::error::operation_aborted);  // cancelled, or opened twice
    phase_ = Phase::opening;
    try {
        if (!socket_->usable()) fail(boost::system::errc::make_error_code(boost::system::errc::protocol_not_supported));
        // This form of the host has no brackets around an IPv6 literal, as the resolver needs; the
        // Host header below keeps them.
        const std::string host = url_.host_address();
        if (!url_.has_authority() || host.empty())
            fail(boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
        const bool secure = std::holds_alternative<SecureStream>(socket_->stream);
        const std::string port = url_.has_port() ? std::string(url_.port()) : (secure ? "443" : "80");

        auto endpoints = co_await socket_->resolver.async_resolve(host, port, asio::use_awaitable);
        throwIfCancelled();
        // Tries the resolved endpoints in turn until one accepts, so an error means that none did.
        co_await socket_->tcpStream().async_connect(endpoints, asio::use_awaitable);
        throwIfCancelled();
        // Turns off Nagle's algorithm, so small messages are not held back until earlier data is
        // acknowledged.
        socket_->tcpStream().socket().set_option(tcp::no_delay(true));

        if (auto* ws = std::get_if<SecureStream>(&socket_->stream)) {
            auto& tlsStream = ws->next_layer();
            const auto hostType = url_.host_type();
            // SNI carries host names only, never address literals.
            if (hostType == boost::urls::host_type::name &&
                SSL_set_tlsext_host_name(tlsStream.native_handle(), host.c_str()) != 1)
                fail(boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()));
            // Set on the stream as well, so it holds whatever mode a context from the options
            // carries. The callback adds the check that the certificate names `host`; both must be
            // in place before the handshake.
            tlsStream.set_verify_mode(ssl::verify_peer);
            tlsStream.set_verify_callback(ssl::host_name_verification(host));
            co_await tlsStream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
            throwIfCancelled();
        }

        // The request line needs a leading slash, which an address without a path lacks:
        // "?room=ab" becomes "/?room=ab".
        std::string target(url_.encoded_target());
        if (target.empty() || target.front() != '/') target.insert(0, "/");
        const std::string hostHeader(url_.encoded_host_and_port());
        co_await socket_->with([&](auto& ws) {
            // The size limit is in place before the first message can arrive. With automatic
            // fragmentation off, a message leaves as one frame.
            ws.read_message_max(options_.maximumMessageSize);
            ws.auto_fragment(false);
            return ws.async_handshake(hostHeader, target, asio::use_awaitable);
        });
        throwIfCancelled();
    } catch (...) {
        // A failed step and a cancel both end here. Once the phase is closed, later sends are
        // dropped too, and the bytes of the queued messages leave `pendingBytes`.
        dropConnection();
        phase_ = Phase::closed;
        dropOutbox();  // never leaves
        throw;
    }
    phase_ = Phase::open;
    // `enqueue` only stores messages while the socket opens, so the first write has to be started
    // here.
    if (!outbox_.empty()) writeNext();
}

// ---- receiving ----

asio::awaitable<WebSocketTask::Message> WebSocketTask::receiveMessage() {
    return asio::co_spawn(strand_, receiveOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<WebSocketTask::Message> WebSocketTask::receiveOnStrand(std::shared_ptr<WebSocketTask> self) {
    auto& socket = *self->socket_;
    if (self->phase_ == Phase::idle || self->phase_ == Phase::opening) fail(asio::error::not_connected);
    if (self->phase_ != Phase::open) fail(asio::error::operation_aborted);
    beast::flat_buffer buffer;
    // Completes when a whole message has arrived, however many frames it took; one above the size
    // limit fails here.
    co_await socket.with([&](auto& ws) { return ws.async_read(buffer, asio::use_awaitable); });
    Message message;
    message.kind = socket.with([](auto& ws) { return ws.got_text(); }) ? Message::Kind::text : Message::Kind::binary;
    auto data = buffer.cdata();
    const auto* first = static_cast<const std::byte*>(data.data());
    message.data.assign(first, first + data.size());
    co_return message;
}

// ---- sending ----
// Completion handlers below run on the strand: the socket, the resolver and the timer were all
// made with it as their executor.

void WebSocketTask::send(Message message) {
    // Counted on the caller's thread, so `pendingBytes` also covers messages still on their way to
    // the strand. Relaxed order is enough because the count guards no other data.
    pending_.fetch_add(message.data.size(), std::memory_order_relaxed);
    asio::post(strand_, [self = shared_from_this(), message = std::move(message)]() mutable {
        self->enqueue(std::move(message));
    });
}

void WebSocketTask::sendText(std::string text) { send(Message{Message::Kind::text, toBytes(text)}); }

void WebSocketTask::sendBinary(Bytes data) { send(Message{Message::Kind::binary, std::move(data)}); }

void WebSocketTask::enqueue(Message message) {
    // A cancel seals the queue at once, even though the phase stays open while older messages
    // drain.
    if (cancelRequested_ || phase_ == Phase::closing || phase_ == Phase::closed) {
        release(message.data.size());
        return;
    }
    outbox_.push_back(std::move(message));
    // If a write is under way, its completion handler goes on to the new message, so only an idle
    // socket needs a start.
    if (phase_ == Phase::open && !writing_) writeNext();
}

// One write at a time, oldest first; when the queue runs dry after a cancel, the closing
// handshake follows the last message.
void WebSocketTask::writeNext() {
    // A write may complete after the close timer has already moved the phase to closed; no new
    // write may start then.
    if (phase_ != Phase::open) return;
    if (outbox_.empty()) {
        writing_ = false;
        if (cancelRequested_) startClose();
        return;
    }
    writing_ = true;
    // The message stays in the queue until its write ends, because `asio::buffer` only points at
    // the bytes. Appending to a deque leaves references to its elements valid, so `enqueue` may
    // add more meanwhile.
    auto& front = outbox_.front();
    socket_->with([&](auto& ws) {
        ws.text(front.kind == Message::Kind::text);
        ws.async_write(asio::buffer(front.data),
                       [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                           if (!self->outbox_.empty()) {
                               // With messages of 100 and 50 bytes queued, `pendingBytes` falls
                               // from 150 to 50 when the first write ends, whether it succeeded or
                               // not.
                               self->release(self->outbox_.front().data.size());
                               self->outbox_.pop_front();
                           }
                           if (error) {
                               // The remaining messages are given up too. Without a cancel the
                               // phase stays open and the error is left for the receive to show;
                               // after a cancel no closing handshake can follow, so the connection
                               // is dropped here.
                               self->dropOutbox();
                               self->writing_ = false;
                               if (self->cancelRequested_) {
                                   self->dropConnection();
                                   self->phase_ = Phase::closed;
                               }
                               return;
                           }
                           self->writeNext();
                       });
    });
}

void WebSocketTask::dropOutbox() {
    for (const auto& message : outbox_) release(message.data.size());
    outbox_.clear();
}

// ---- closing ----

void WebSocketTask::cancel() {
    // Posted like `send`, so messages sent earlier from the same thread are already queued when
    // the cancel runs.
    asio::post(strand_, [self = shared_from_this()] { self->cancelOnStrand(); });
}

void WebSocketTask::cancelOnStrand() {
    if (cancelRequested_) return;
    cancelRequested_ = true;
    switch (phase_) {
        case Phase::idle:
            // A later `open` finds the phase no longer idle and throws `operation_aborted`.
            phase_ = Phase::closed;
            break;
        case Phase::opening:
            dropConnection();  // the pending step of the opening fails; `openOnStrand` cleans up
            break;
        case Phase::open:
            // Started before the queue has drained, so one limit covers the remaining writes and
            // the handshake: of 2 seconds, 1.5 spent on writing leave 0.5 for closing.
            socket_->closeTimer.expires_after(options_.closeTimeout);
            socket_->closeTimer.async_wait(
                [self = shared_from_this()](boost::system::error_code error) {
                    // `dropConnection` cancels the timer when closing ends earlier; this handler
                    // then only lets go of the task.
                    if (error) return;
                    self->dropConnection();
                    self->phase_ = Phase::closed;
                });
            // In the open phase, no write under way means an empty queue. Otherwise `writeNext`
            // starts the close after the last message.
            if (!writing_) startClose();
            break;
        case Phase::closing:
        case Phase::closed:
            break;
    }
}

void WebSocketTask::startClose() {
    phase_ = Phase::closing;
    socket_->with([&](auto& ws) {
        // The result is ignored: whether the peer answered or the timer cut the handshake short,
        // the connection is dropped.
        ws.async_close(websocket::close_code::going_away,
                       [self = shared_from_this()](boost::system::error_code) {
                           self->dropConnection();
                           self->phase_ = Phase::closed;
                       });
    });
}

// May run more than once, for instance when the timer fires and the aborted handshake then
// completes; repeating it has no further effect. Pending operations end with an error, and their
// handlers release the task.
void WebSocketTask::dropConnection() {
    socket_->resolver.cancel();
    socket_->closeTimer.cancel();
    if (socket_->usable()) socket_->tcpStream().close();
}

}  // namespace tetherkit
