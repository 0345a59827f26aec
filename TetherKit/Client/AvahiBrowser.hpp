#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <avahi-client/lookup.h>

#include "TetherKit/Client/ServiceBrowser.hpp"
#include "TetherKit/Link/AvahiSession.hpp"

namespace tetherkit {

/// DNS-SD browsing through the Avahi daemon: every service of the type is resolved to its host,
/// address and port, and only resolved services are reported. One service seen over IPv4 and IPv6
/// on the same interface is one result; seen on two interfaces it is two. Without a daemon it
/// logs one line and reports nothing.
class AvahiBrowser final : public ServiceBrowser {
public:
    AvahiBrowser() = default;
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(const std::string& type, ResultsHandler handler) override;

    /// Makes Avahi browsers, for `HostBrowser`.
    static Factory factory();

private:
    /// Interface, name, type, domain, then the protocol Avahi saw it on (IPv4 sorts first).
    using Key = std::tuple<int, std::string, std::string, std::string, int>;
    struct Item {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<HostDevice::Endpoint> resolved;
    };

    static void browseCallback(::AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags flags, void* context);
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                const char* hostName, const AvahiAddress* address, std::uint16_t port,
                                AvahiStringList* txt, AvahiLookupResultFlags flags, void* context);
    void onClientState(AvahiClient* client, AvahiClientState state);
    void onBrowse(::AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                  AvahiBrowserEvent event, const char* name, const char* type, const char* domain);
    void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiResolverEvent event,
                   const char* name, const char* type, const char* domain, const char* hostName,
                   const AvahiAddress* address, std::uint16_t port);
    /// Hands the result set to the handler when it differs from the last one handed out.
    void report();

    // Touched on the event thread, or before the session exists.
    std::string type_;
    ResultsHandler handler_;
    ::AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, Item> items_;
    std::vector<HostDevice::Endpoint> reported_;
    // Last, so that it goes first: its event thread stops before the fields above go.
    std::unique_ptr<AvahiSession> session_;
};

}  // namespace tetherkit
