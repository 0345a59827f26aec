#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <avahi-client/publish.h>

#include "TetherKit/Link/AvahiSession.hpp"
#include "TetherKit/Link/ServiceAdvertiser.hpp"

namespace tetherkit {

/// DNS-SD advertising through the Avahi daemon. The name is cut to the 63 bytes a DNS label holds
/// (never inside a character); a name another host already announces is replaced by Avahi's
/// alternative ("Name #2", …). Without a daemon it logs one line and announces nothing; when a
/// daemon appears or returns later, the service is announced then.
class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    AvahiAdvertiser() = default;
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    void advertise(const Service& service) override;
    void withdraw() override;

    /// The instance name for a display name: valid UTF-8 of at most 63 bytes, cut between
    /// characters.
    static std::string instanceName(const std::string& displayName);

private:
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context);
    void onClientState(AvahiClient* client, AvahiClientState state);
    void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void publish(AvahiClient* client);
    void rename();

    /// Serializes `advertise` and `withdraw`; never taken on the event thread.
    std::mutex callers_;
    // Touched on the event thread, under the session's lock, or before the session exists.
    std::optional<Service> wanted_;
    std::string name_;
    AvahiEntryGroup* group_ = nullptr;
    bool clientRunning_ = false;
    // Last, so that it goes first: its event thread stops before the fields above go.
    std::unique_ptr<AvahiSession> session_;
};

}  // namespace tetherkit
