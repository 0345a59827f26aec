#pragma once

#include <functional>
#include <memory>
#include <string>

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

namespace tetherkit {

/// One connection to the Avahi daemon, with its own event thread (Avahi's threaded poll).
///
/// Avahi objects made from this session's client are touched only on the event thread (in its
/// callbacks, which run with the session's lock held) or while a `Lock` is held. When the daemon
/// goes away the session frees its client, which frees every object made from it, and waits for
/// the daemon to return; the owner learns this through its state handler (`AVAHI_CLIENT_FAILURE`)
/// and makes its objects again when the state is `AVAHI_CLIENT_S_RUNNING` once more.
class AvahiSession {
public:
    /// Called with the client whose state changed: on the event thread, or on the caller's thread
    /// while `open` runs.
    using StateHandler = std::function<void(AvahiClient*, AvahiClientState)>;

    /// Connects to the daemon (or waits for it, when D-Bus is there but Avahi is not) and starts the
    /// event thread. When Avahi cannot be reached at all, logs one line
    /// ("TetherKit: Bonjour <purpose> unavailable: <reason>") and returns nullptr.
    static std::unique_ptr<AvahiSession> open(std::string purpose, StateHandler onState);

    /// Stops the event thread and frees the client with all its objects. Never call it on the
    /// event thread.
    ~AvahiSession();
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    /// Excludes the event thread while it lives. Never take it on the event thread.
    class Lock {
    public:
        explicit Lock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
        ~Lock() { avahi_threaded_poll_unlock(poll_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        AvahiThreadedPoll* poll_;
    };
    Lock lock() const { return Lock(poll_); }

    /// The current client; it changes when the daemon comes back. Read it under the lock or on
    /// the event thread.
    AvahiClient* client() const { return client_; }

private:
    AvahiSession(std::string purpose, StateHandler onState);
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* context);
    void handle(AvahiClient* client, AvahiClientState state);
    /// Makes a client that waits for the daemon; false when not even that is possible.
    bool connect();

    std::string purpose_;
    StateHandler onState_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool connecting_ = false;
    bool running_ = false;
};

}  // namespace tetherkit
