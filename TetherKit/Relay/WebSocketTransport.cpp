/*
 * Carries binary frames over one relay WebSocket, from the start exchange to the close. Starting
 * opens the socket under a time limit and reads messages until the relay is ready, refuses or
 * already forwards a frame. After that, a chain of single receives feeds the frame stream and
 * pauses while the reader lags. `mutex_` guards the state shared between threads; `send`, `close`
 * and the receive chain copy the pointers they need under it and use them after releasing it.
 */
#include "TetherKit/Relay/WebSocketTransport.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cassert>
#include <exception>

#include "TetherKit/Relay/WithTimeout.hpp"
#include "TetherKit/Support/Json.hpp"

namespace tetherkit {
namespace {

// An executor left empty in the options stands for the shared runtime's.
asio::any_io_executor executorOrShared(const asio::any_io_executor& executor) {
    return executor ? executor : Runtime::shared().executor();
}

}  // namespace

std::shared_ptr<WebSocketTransport> WebSocketTransport::create(boost::urls::url url) {
    return create(std::move(url), Options{});
}

std::shared_ptr<WebSocketTransport> WebSocketTransport::create(boost::urls::url url, Options options) {
    return std::shared_ptr<WebSocketTransport>(new WebSocketTransport(std::move(url), std::move(options)));
}

WebSocketTransport::WebSocketTransport(boost::urls::url url, Options options)
    : url_(std::move(url)),
      options_(std::move(options)),
      frames_(FrameStream::create(executorOrShared(options_.executor), options_.pauseThreshold)) {}

// Takes no lock, since no owner is left: a running start holds a shared pointer, and the receive
// handler holds only a weak one.
WebSocketTransport::~WebSocketTransport() {
    // Nobody can read or close us any more: let the socket and the reader go.
    if (task_) task_->cancel();
    frames_->finish();
}

bool WebSocketTransport::isClosed() const {
    std::scoped_lock lock(mutex_);
    return closed_;
}

// The shared pointer keeps the transport alive until the start is over, even if the caller lets go
// of it.
asio::awaitable<void> WebSocketTransport::start() { return run(shared_from_this()); }

asio::awaitable<void> WebSocketTransport::run(std::shared_ptr<WebSocketTransport> self) {
    // Taken before the socket is made, so the time spent connecting counts against the deadline
    // too.
    const auto deadline = Clock::steady().now() + self->options_.startDeadline;
    std::shared_ptr<WebSocketTask> task;
    std::shared_ptr<OpenGate> gate;
    {
        std::scoped_lock lock(self->mutex_);
        assert(!self->started_ && "a WebSocketTransport starts once");
        self->started_ = true;
        if (self->closed_) throw TetherError::closed();
        WebSocketTask::Options socketOptions;
        socketOptions.maximumMessageSize = self->options_.maximumMessageSize;
        socketOptions.tls = self->options_.tls;
        socketOptions.closeTimeout = self->options_.closeTimeout;
        // Stored under the same lock that checked `closed_`, so a `close` from another thread is
        // either noticed above or finds both the socket and the gate to shut down.
        self->task_ = WebSocketTask::create(self->url_, std::move(socketOptions), executorOrShared(self->options_.executor));
        self->gate_ = OpenGate::create();
        task = self->task_;
        gate = self->gate_;
    }

    std::exception_ptr failure;
    bool closedFirst = false;
    try {
        co_await self->exchange(task, gate, deadline);
    } catch (const TetherError&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
        // Must be read before the cleanup below, because `close` sets the same flag and any such
        // failure would then look like the owner's doing.
        closedFirst = self->isClosed();  // the owner's close() is what broke the socket
    }
    if (failure) {
        self->close();  // a start that failed or timed out never leaves its socket open
        if (closedFirst) throw TetherError::closed();
        std::rethrow_exception(failure);
    }
    self->receiveNext();
}

asio::awaitable<void> WebSocketTransport::exchange(std::shared_ptr<WebSocketTask> task, std::shared_ptr<OpenGate> gate,
                                                   Clock::TimePoint deadline) {
    // The opening runs by itself on the socket's strand and reports only to the gate, so the wait
    // below can end through its limit or through `close` while the connect is still stopping. The
    // handler shares the gate because it may run after this coroutine has ended.
    asio::co_spawn(task->executor(), task->open(), [gate](std::exception_ptr failure) { gate->resolve(failure); });
    co_await gate->wait(options_.openTimeout);

    for (;;) {
        // A wait lasts for the shorter of the message limit and the time left: with a limit of 10
        // seconds and 4 left, it lasts 4. Ignored messages therefore cannot stretch the start
        // beyond its deadline.
        const auto remaining = deadline - Clock::steady().now();
        if (remaining <= Clock::Duration::zero()) throw TetherError::relay("Tempo esgotado esperando o servidor.");
        auto message = co_await withTimeout(std::min(options_.messageTimeout, remaining), task->receiveMessage());
        if (message.kind == WebSocketTask::Message::Kind::binary) {
            // The relay is already forwarding: this is the first frame.
            frames_->yield(std::move(message.data));
            co_return;
        }
        auto reply = readStartReply(toString(message.data));
        switch (reply.kind) {
            case StartReply::Kind::ready:
                co_return;
            case StartReply::Kind::refused:
                // This close is our own. Throwing a `TetherError` keeps the relay's reason, since
                // only other errors are checked for a close by the owner.
                close();
                throw relayErrorText(reply.reason);
            case StartReply::Kind::ignored:
                // Leaves only the switch; the loop goes on to the next message.
                break;
        }
    }
}

// Exactly one receive is pending at a time. It holds the transport weakly, and it is not
// renewed while the reader lags behind by more than the pause threshold.
void WebSocketTransport::receiveNext() {
    std::shared_ptr<WebSocketTask> task;
    {
        std::scoped_lock lock(mutex_);
        if (closed_ || !task_) return;
        task = task_;
    }
    std::weak_ptr<WebSocketTransport> weak = weak_from_this();
    // While the reader lags, no receive is started and the callback resumes the chain later.
    // Unread data stays in the socket, where TCP flow control can slow the sender down.
    if (!frames_->acceptsMore()) {
        frames_->whenDrained([weak] {
            if (auto self = weak.lock()) self->receiveNext();
        });
        return;
    }
    // A strong pointer in the handler would let a waiting receive keep the transport alive, and
    // the destructor that cancels the socket could not run.
    asio::co_spawn(task->executor(), task->receiveMessage(),
                   [weak](std::exception_ptr failure, WebSocketTask::Message message) {
                       auto self = weak.lock();
                       if (!self) return;
                       if (failure) {
                           // The reader only sees the stream end; the error goes no further.
                           // `closed_` is not set here, but the cancelled task drops later sends.
                           self->frames_->finish();
                           std::shared_ptr<WebSocketTask> broken;
                           {
                               std::scoped_lock lock(self->mutex_);
                               broken = self->task_;
                           }
                           if (broken) broken->cancel();  // release the socket at once
                           return;
                       }
                       // Text after the start means nothing to the link.
                       if (message.kind == WebSocketTask::Message::Kind::binary)
                           self->frames_->yield(std::move(message.data));
                       // Renewed after the frame was added, so frames keep their order and the
                       // check for a lagging reader comes after the latest one.
                       self->receiveNext();
                   });
}

void WebSocketTransport::send(Bytes payload) {
    std::shared_ptr<WebSocketTask> task;
    {
        std::scoped_lock lock(mutex_);
        // Before the start and after a close, the payload is dropped without an error.
        if (closed_ || !task_) return;
        task = task_;
    }
    task->sendBinary(std::move(payload));
}

std::size_t WebSocketTransport::pendingBytes() const {
    std::scoped_lock lock(mutex_);
    return task_ ? task_->pendingBytes() : 0;
}

void WebSocketTransport::close() {
    std::shared_ptr<WebSocketTask> task;
    std::shared_ptr<OpenGate> gate;
    {
        std::scoped_lock lock(mutex_);
        closed_ = true;
        task = task_;
        gate = gate_;
    }
    // Settled before the socket is cancelled: the first outcome wins, so a waiting start gets
    // `closed` and not the abort error that the cancel causes.
    if (gate) gate->resolve(std::make_exception_ptr(TetherError::closed()));
    if (task) task->cancel();
    frames_->finish();
}

// Known reasons get a text of their own; any other is shown in brackets, so "quota" ends the
// message with "(quota)."
TetherError WebSocketTransport::relayErrorText(std::string_view reason) {
    if (reason == "offline") return TetherError::relay("O Mac está desligado, dormindo ou sem internet.");
    if (reason == "denied")
        return TetherError::relay(
            "Este iPhone não tem acesso pela internet a este Mac. Pareie de novo, pela rede local, e ative o acesso "
            "pela internet no Mac.");
    if (reason == "host-timeout") return TetherError::relay("O Mac não respondeu a tempo. Tente de novo.");
    if (reason == "busy" || reason == "rate-limited")
        return TetherError::relay("O servidor está ocupado. Tente de novo em instantes.");
    // The reason is inserted as it is, never used as a format.
    return TetherError::relay("O servidor recusou a conexão (" + std::string(reason) + ").");
}

// {"ready":true} means ready, and {"error":"busy"} means refused with the reason "busy". Broken
// JSON, a value that is no object and {"ready":false} alone give the default reply. If both keys
// are present, a true "ready" wins because it is checked first.
WebSocketTransport::StartReply WebSocketTransport::readStartReply(std::string_view text) {
    json::Json value;
    try {
        value = json::parse(text);
    } catch (const json::DecodeError&) {
        return {};
    }
    if (!value.is_object()) return {};
    if (const auto* ready = json::optional(value, "ready"); ready && ready->is_boolean() && json::boolean(*ready))
        return {StartReply::Kind::ready, {}};
    if (const auto* error = json::optional(value, "error"); error && error->is_string())
        return {StartReply::Kind::refused, json::string(*error)};
    return {};
}

}  // namespace tetherkit
