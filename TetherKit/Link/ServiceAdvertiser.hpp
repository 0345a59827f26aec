#pragma once

#include <cstdint>
#include <string>

namespace tetherkit {

/// Announces a service on the local network by DNS-SD, so that phones find the host without
/// typing an address. The host server holds one; tests give it a fake.
class ServiceAdvertiser {
public:
    /// One advertisement: instance name, service type ("_pocketsteer._tcp") and TCP port, in the
    /// default domain and without a TXT record.
    struct Service {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
        friend bool operator==(const Service&, const Service&) = default;
    };

    virtual ~ServiceAdvertiser() = default;

    /// Starts announcing `service`, replacing what this advertiser announced before. Returns at
    /// once and never throws: the outcome (announced, renamed after a name collision, DNS-SD not
    /// available) is logged, and a host without DNS-SD keeps serving.
    virtual void advertise(const Service& service) = 0;

    /// Withdraws the announcement, if any.
    virtual void withdraw() = 0;
};

}  // namespace tetherkit
