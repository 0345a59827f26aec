#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "TetherKit/Client/AvahiBrowser.hpp"
#include "TetherKit/Client/HostDevice.hpp"
#include "TetherKit/Client/ServiceBrowser.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace tetherkit {

/// Finds the Macs that offer the link on the local network and reports, after every change, the
/// complete list of them sorted by name.
///
/// `start` and `stop` are called by one owner (no lock). The change function runs on the queue
/// "tetherkit.browser", never on the caller's thread, so successive lists arrive in order.
class HostBrowser {
public:
    using ChangeHandler = std::function<void(std::vector<HostDevice>)>;

    /// Browses with the platform's DNS-SD browser unless told otherwise.
    explicit HostBrowser(ServiceBrowser::Factory makeBrowser = AvahiBrowser::factory());
    ~HostBrowser();
    HostBrowser(const HostBrowser&) = delete;
    HostBrowser& operator=(const HostBrowser&) = delete;

    /// Starts browsing for `Protocol::serviceType`, replacing any browse in progress: only the
    /// newest change function receives lists. Nothing is reported when browsing is impossible.
    void start(ChangeHandler onChange);

    /// Stops browsing: no change function is called once it has returned (one already running
    /// on the queue may finish).
    void stop();

    /// The list a result set makes: one device per result, named after its service, sorted by the
    /// Unicode code points of the canonically composed names (not by locale: "Z" before "a"); the
    /// sort is stable, so equal names keep the result set's order.
    static std::vector<HostDevice> devices(std::vector<HostDevice::Endpoint> results);

    const SerialQueue& queue() const { return queue_; }

private:
    ServiceBrowser::Factory makeBrowser_;
    SerialQueue queue_;
    std::unique_ptr<ServiceBrowser> browser_;
    /// Whether the current browse may still report; lists queued for an earlier one see false.
    std::shared_ptr<std::atomic<bool>> current_;
};

}  // namespace tetherkit
