/*
 * Announces one service through an Avahi entry group and keeps it announced while the daemon comes
 * and goes. `advertise` records what is wanted, and `publish` puts it into the group, either at
 * once or when `onClientState` reports a running client. Name collisions can show up while the
 * service is being added or later through `onGroupState`; both lead to `rename` and another try.
 * The wanted service, the name and the group are shared with the event thread, so callers take the
 * session's lock once a session exists.
 */
#include "TetherKit/Link/AvahiAdvertiser.hpp"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <exception>

#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Text.hpp"

namespace tetherkit {
namespace {

/// A DNS label holds 63 bytes.
constexpr std::size_t maxNameBytes = 63;
/// Names tried after a collision before giving up.
constexpr int maxRenames = 12;

}  // namespace

AvahiAdvertiser::~AvahiAdvertiser() { session_.reset(); }

std::string AvahiAdvertiser::instanceName(const std::string& displayName) {
    const auto name = text::repairUTF8(displayName);
    if (name.size() <= maxNameBytes) return name;
    // Grows the prefix one grapheme at a time until the next would pass 63 bytes. A name of twenty
    // 4-byte emoji (80 bytes) is cut to 15 of them, 60 bytes, because a sixteenth would need 64.
    // If the very first grapheme is too long, the count stays 0.
    std::size_t count = 0;
    const auto total = text::graphemeCount(name);
    while (count < total && text::graphemePrefix(name, count + 1).size() <= maxNameBytes) ++count;
    return text::graphemePrefix(name, count);
}

void AvahiAdvertiser::advertise(const Service& service) {
    std::scoped_lock guard(callers_);
    if (!session_) {
        // Both fields must be set before `open`, which can call `onClientState` on this thread
        // before it returns, and that may publish at once. `session_` is still empty then, so the
        // callback works with the client it is given. If `open` fails, `session_` stays empty and
        // the next call tries again.
        wanted_ = service;
        name_ = instanceName(service.name);
        session_ = AvahiSession::open("advertising", [this](AvahiClient* client, AvahiClientState state) {
            onClientState(client, state);
        });
        return;
    }
    auto lock = session_->lock();
    wanted_ = service;
    name_ = instanceName(service.name);
    // When the client is not running, nothing is lost: the next AVAHI_CLIENT_S_RUNNING publishes
    // the new values.
    if (clientRunning_) publish(session_->client());
}

void AvahiAdvertiser::withdraw() {
    std::scoped_lock guard(callers_);
    if (!session_) {
        wanted_.reset();
        return;
    }
    auto lock = session_->lock();
    // Clearing this also stops a later AVAHI_CLIENT_S_RUNNING from announcing the service again.
    // The group is emptied but kept, so the next `publish` can reuse it.
    wanted_.reset();
    if (group_) avahi_entry_group_reset(group_);
}

void AvahiAdvertiser::onClientState(AvahiClient* client, AvahiClientState state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        clientRunning_ = true;
        publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is changing; announce again once the daemon runs under the new one.
        clientRunning_ = false;
        if (group_) avahi_entry_group_reset(group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        // The group dies with its client; a new client makes a new one.
        clientRunning_ = false;
        // The session calls this handler before it frees a disconnected client, so the pointer is
        // dropped while it is still valid. Kept any longer, it would make the next `publish` reset
        // a freed group.
        group_ = nullptr;
        break;
    case AVAHI_CLIENT_CONNECTING:
        clientRunning_ = false;
        break;
    }
}

void AvahiAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    // A C callback: nothing may leave it as an exception.
    try {
        static_cast<AvahiAdvertiser*>(context)->onGroupState(group, state);
    } catch (const std::exception& e) {
        log(std::string("TetherKit: Bonjour advertising failed: ") + e.what(), LogLevel::error);
    }
}

void AvahiAdvertiser::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        if (wanted_)
            log("TetherKit: advertising \"" + name_ + "\" (" + wanted_->type + ") on port " +
                std::to_string(wanted_->port));
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // The commit had succeeded, but another host turned out to hold the name. `publish`
        // empties the group and adds the service under the new name.
        rename();
        publish(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        log(std::string("TetherKit: Bonjour advertising failed: ") +
                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))),
            LogLevel::error);
        break;
    // Avahi first calls back from inside avahi_entry_group_new, before `group_` is assigned, so
    // this state must not use the field.
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void AvahiAdvertiser::publish(AvahiClient* client) {
    if (!wanted_ || !client) return;
    if (!group_) {
        group_ = avahi_entry_group_new(client, &AvahiAdvertiser::groupCallback, this);
        if (!group_) {
            log(std::string("TetherKit: Bonjour advertising failed: ") + avahi_strerror(avahi_client_errno(client)),
                LogLevel::error);
            return;
        }
    } else {
        // An existing group may still hold the previous service, which has to go before the new
        // one is added.
        avahi_entry_group_reset(group_);
    }
    // Attempts run from 0 to 12, so up to 13 names are tried: the current one and 12 alternatives.
    // Only a collision loops; success and other errors return.
    for (int attempt = 0; attempt <= maxRenames; ++attempt) {
        int result = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   name_.c_str(), wanted_->type.c_str(), nullptr, nullptr,
                                                   wanted_->port, nullptr);
        if (result == AVAHI_ERR_COLLISION) {
            rename();
            continue;
        }
        // The commit result replaces the add result, so the one check below reports a failure of
        // either step.
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0)
            log(std::string("TetherKit: Bonjour advertising failed: ") + avahi_strerror(result), LogLevel::error);
        return;
    }
    log("TetherKit: Bonjour advertising failed: no free service name", LogLevel::error);
}

// The new name stays in `name_`, so later announcements start from it until `advertise` sets the
// name afresh. If Avahi returns no alternative, the name is unchanged.
void AvahiAdvertiser::rename() {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    if (!alternative) return;
    log("TetherKit: Bonjour name \"" + name_ + "\" is taken; advertising as \"" + alternative + "\"");
    name_ = alternative;
    avahi_free(alternative);
}

}  // namespace tetherkit
