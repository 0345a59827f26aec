#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TetherKit/Client/HostDevice.hpp"

namespace tetherkit {

/// Finds the services of one DNS-SD type on the local network. `HostBrowser` makes one per
/// browse through a factory; tests give it a fake.
class ServiceBrowser {
public:
    /// The complete current set of resolved services, in no fixed order.
    using ResultsHandler = std::function<void(std::vector<HostDevice::Endpoint>)>;
    using Factory = std::function<std::unique_ptr<ServiceBrowser>()>;

    /// Stops browsing: once the destructor has returned, the handler is not called again.
    virtual ~ServiceBrowser() = default;

    /// Starts browsing for `type` in the default domain. After every change of the result set the
    /// handler receives the whole set, on the browser's own thread, one call at a time. Never
    /// throws: where browsing is impossible, nothing is reported.
    virtual void start(const std::string& type, ResultsHandler handler) = 0;
};

}  // namespace tetherkit
