/*
 * Browses for services of one type through Avahi and hands the handler the full list of resolved
 * endpoints whenever that list changes. start() opens a session; once its client runs, a browser
 * is created, each service it announces gets an entry in items_ with its own resolver, and the
 * resolver's answers fill in the endpoint. Removals, answers and a client failure all end in
 * report(), which merges duplicates and drops unchanged lists. The C callbacks receive this object
 * as their context pointer, so the session must end before the object does.
 */
#include "TetherKit/Client/AvahiBrowser.hpp"

#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <exception>
#include <set>

#include "TetherKit/Support/Log.hpp"

namespace tetherkit {
namespace {

// Building a std::string from a null pointer is undefined behaviour, so a null text becomes an
// empty string.
std::string orEmpty(const char* text) { return text ? text : ""; }

template <class F>
void guarded(F&& body) {
    // Avahi calls us from C: nothing may leave as an exception.
    try {
        body();
    } catch (const std::exception& e) {
        log(std::string("TetherKit: Bonjour browsing failed: ") + e.what(), LogLevel::error);
    }
}

}  // namespace

// Ends the session while items_ and handler_ still exist, because its callbacks work on them.
AvahiBrowser::~AvahiBrowser() { session_.reset(); }

ServiceBrowser::Factory AvahiBrowser::factory() {
    return [] { return std::make_unique<AvahiBrowser>(); };
}

void AvahiBrowser::start(const std::string& type, ResultsHandler handler) {
    // The old session ends before the state its callbacks use is cleared. The browser and resolver
    // pointers belong to the old client and must not carry over into the new session.
    session_.reset();
    browser_ = nullptr;
    items_.clear();
    reported_.clear();
    type_ = type;
    handler_ = std::move(handler);
    // Opened last: onClientState needs type_ as soon as the client runs, and reports go to
    // handler_.
    session_ = AvahiSession::open("browsing", [this](AvahiClient* client, AvahiClientState state) {
        onClientState(client, state);
    });
}

void AvahiBrowser::onClientState(AvahiClient* client, AvahiClientState state) {
    // The running state can be announced more than once; the check on browser_ keeps a second
    // browser from being made. If creation failed, browser_ is still null and the next running
    // state tries again.
    if (state == AVAHI_CLIENT_S_RUNNING && !browser_) {
        // Unspecified interface and protocol mean that one service can be announced several times,
        // for instance once over IPv4 and once over IPv6. Each announcement gets its own entry,
        // and report() merges them.
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                             AvahiLookupFlags(0), &AvahiBrowser::browseCallback, this);
        if (!browser_)
            log(std::string("TetherKit: Bonjour browsing failed: ") + avahi_strerror(avahi_client_errno(client)),
                LogLevel::error);
    } else if (state == AVAHI_CLIENT_FAILURE) {
        // The browser and resolvers die with the client: what they found is gone too.
        browser_ = nullptr;
        items_.clear();
        // After the clear this passes an empty list to the handler, unless the last list reported
        // was empty already.
        report();
    }
}

void AvahiBrowser::browseCallback(::AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                  AvahiLookupResultFlags, void* context) {
    guarded([&] { static_cast<AvahiBrowser*>(context)->onBrowse(browser, interface, protocol, event, name, type, domain); });
}

void AvahiBrowser::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                                   AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                   const char* hostName, const AvahiAddress* address, std::uint16_t port,
                                   AvahiStringList*, AvahiLookupResultFlags, void* context) {
    // The protocol is not handed on, since onResolve finds its entry by the resolver pointer and
    // not by the key.
    guarded([&] {
        static_cast<AvahiBrowser*>(context)->onResolve(resolver, interface, event, name, type, domain, hostName, address,
                                                       port);
    });
}

void AvahiBrowser::onBrowse(::AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain) {
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        // A removal is matched by these same five parts, so both cases must build the key alike,
        // null texts included.
        Key key{interface, orEmpty(name), orEmpty(type), orEmpty(domain), protocol};
        if (items_.contains(key)) break;
        // The resolver stays open and reports again when the service's address or port change.
        auto* resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol,
                                                    name, type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                    &AvahiBrowser::resolveCallback, this);
        if (!resolver)
            log("TetherKit: Bonjour cannot resolve \"" + orEmpty(name) + "\": " +
                    avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))),
                LogLevel::debug);
        // Stored even when no resolver could be made, so a repeated announcement does not try
        // again until the service has been removed. The entry has no endpoint yet and report()
        // would skip it, so nothing is reported here.
        items_.emplace(std::move(key), Item{resolver, std::nullopt});
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        auto item = items_.find(Key{interface, orEmpty(name), orEmpty(type), orEmpty(domain), protocol});
        if (item == items_.end()) break;
        // The resolver is null when it was never made or was freed after a failure in onResolve.
        if (item->second.resolver) avahi_service_resolver_free(item->second.resolver);
        items_.erase(item);
        report();
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        log(std::string("TetherKit: Bonjour browsing failed: ") +
                avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))),
            LogLevel::error);
        break;
    // These only mark progress of the browsing. Results do not wait for them, as each resolved
    // service is reported at once.
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
}

void AvahiBrowser::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiResolverEvent event,
                             const char* name, const char* type, const char* domain, const char* hostName,
                             const AvahiAddress* address, std::uint16_t port) {
    auto item = std::ranges::find_if(items_, [&](const auto& entry) { return entry.second.resolver == resolver; });
    // An answer for a resolver that no longer has an entry is dropped.
    if (item == items_.end()) return;
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // A later answer from the same resolver overwrites the endpoint, which is how a changed
        // address or port reaches the handler. Avahi gives the port in host byte order, so it is
        // stored as it comes.
        item->second.resolved = HostDevice::Endpoint{orEmpty(name), orEmpty(type), orEmpty(domain), interface,
                                                     orEmpty(hostName), text, port};
        report();
    } else if (event == AVAHI_RESOLVER_FAILURE) {
        log("TetherKit: Bonjour cannot resolve \"" + orEmpty(name) + "\": " +
                avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))),
            LogLevel::debug);
        avahi_service_resolver_free(resolver);
        // Cleared so that a later removal does not free the resolver a second time. The entry
        // stays, and an endpoint found earlier is still reported until the service is removed.
        item->second.resolver = nullptr;
    }
}

void AvahiBrowser::report() {
    std::vector<HostDevice::Endpoint> results;
    // The protocol is left out of this set. A service resolved on interface 2 over both IPv4 and
    // IPv6 has two entries but gives one endpoint, the first in the order of items_; the same
    // service on interface 3 counts separately. When one of the two entries is removed, the other
    // still keeps the service in the list.
    std::set<std::tuple<int, std::string, std::string, std::string>> seen;
    for (const auto& [key, item] : items_) {
        if (!item.resolved) continue;
        const auto& [interface, name, type, domain, protocol] = key;
        if (seen.emplace(interface, name, type, domain).second) results.push_back(*item.resolved);
    }
    // start() empties reported_, so a removal before anything has been resolved compares two empty
    // lists and the handler is not called.
    if (results == reported_) return;
    // Copied before the call, because results is then moved into the handler.
    reported_ = results;
    if (handler_) handler_(std::move(results));
}

}  // namespace tetherkit
