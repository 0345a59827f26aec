/*
 * Runs an Avahi client on its own event thread and replaces the client when the daemon
 * disconnects. `open` builds the event loop, connects and only then starts the thread, so
 * callbacks during that first connect run on the caller's thread. From then on `handle` receives
 * the state changes, passes each to the owner and reconnects if needed.
 */
#include "TetherKit/Link/AvahiSession.hpp"

#include <avahi-common/error.h>

#include <exception>
#include <utility>

#include "TetherKit/Support/Log.hpp"

namespace tetherkit {

AvahiSession::AvahiSession(std::string purpose, StateHandler onState)
    : purpose_(std::move(purpose)), onState_(std::move(onState)), poll_(avahi_threaded_poll_new()) {}

std::unique_ptr<AvahiSession> AvahiSession::open(std::string purpose, StateHandler onState) {
    // The early returns below rely on the destructor, which frees just the parts that exist and
    // stops the thread only if `running_` was set.
    std::unique_ptr<AvahiSession> session(new AvahiSession(std::move(purpose), std::move(onState)));
    if (!session->poll_) {
        log("TetherKit: Bonjour " + session->purpose_ + " unavailable: no event loop", LogLevel::error);
        return nullptr;
    }
    if (!session->connect()) return nullptr;
    if (avahi_threaded_poll_start(session->poll_) < 0) {
        log("TetherKit: Bonjour " + session->purpose_ + " unavailable: no event thread", LogLevel::error);
        return nullptr;
    }
    session->running_ = true;
    return session;
}

AvahiSession::~AvahiSession() {
    // The order matters: the thread must stop before the client it uses is freed, and the client
    // has to go before the event loop it is registered with.
    if (running_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
}

bool AvahiSession::connect() {
    int error = 0;
    // avahi_client_new can call `handle` before it returns, when `client_` is not yet set. The
    // flag keeps `handle` from freeing that client or connecting again in the middle of the call.
    connecting_ = true;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiSession::clientCallback,
                               this, &error);
    connecting_ = false;
    if (!client_) {
        log("TetherKit: Bonjour " + purpose_ + " unavailable: " + avahi_strerror(error));
        return false;
    }
    return true;
}

void AvahiSession::clientCallback(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<AvahiSession*>(context)->handle(client, state);
}

void AvahiSession::handle(AvahiClient* client, AvahiClientState state) {
    // A C callback: nothing may leave it as an exception.
    try {
        // The owner hears of the state first, so it can drop its pointers to Avahi objects before
        // the code below frees the client.
        if (onState_) onState_(client, state);
    } catch (const std::exception& e) {
        log("TetherKit: Bonjour " + purpose_ + " handler failed: " + e.what(), LogLevel::error);
    } catch (...) {
        log("TetherKit: Bonjour " + purpose_ + " handler failed", LogLevel::error);
    }
    if (state == AVAHI_CLIENT_CONNECTING) {
        log("TetherKit: Bonjour " + purpose_ + " waiting for the Avahi daemon");
    } else if (state == AVAHI_CLIENT_FAILURE && !connecting_) {
        // While avahi_client_new runs, its result reports the failure instead.
        const int error = avahi_client_errno(client);
        if (error == AVAHI_ERR_DISCONNECTED) {
            log("TetherKit: Bonjour " + purpose_ + " lost the Avahi daemon; waiting for it to return");
            avahi_client_free(client);
            // Callbacks can run during `connect`, and `client()` must not give them the freed
            // pointer.
            client_ = nullptr;
            connect();
        } else {
            log("TetherKit: Bonjour " + purpose_ + " failed: " + avahi_strerror(error), LogLevel::error);
        }
    }
}

}  // namespace tetherkit
