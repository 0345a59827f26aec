/*
 * Turns the result sets of a service browser into sorted device lists. The browser's handler only
 * forwards each set to the serial queue, where `devices` builds the list and the change function
 * runs. Each browse has its own shared flag, which `stop` clears so that lists still queued are
 * discarded.
 */
#include "TetherKit/Client/HostBrowser.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Support/Text.hpp"

namespace tetherkit {

HostBrowser::HostBrowser(ServiceBrowser::Factory makeBrowser)
    : makeBrowser_(std::move(makeBrowser)), queue_("tetherkit.browser") {}

HostBrowser::~HostBrowser() { stop(); }

std::vector<HostDevice> HostBrowser::devices(std::vector<HostDevice::Endpoint> results) {
    struct Keyed {
        std::string key;
        HostDevice device;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(results.size());
    for (auto& endpoint : results) {
        auto name = endpoint.name;
        // Braced initializers are evaluated left to right, so the key is computed before `name` is
        // moved away.
        keyed.push_back({text::nfc(name), HostDevice{std::move(name), std::move(endpoint)}});
    }
    // UTF-8 byte order is code-point order.
    std::ranges::stable_sort(keyed, {}, &Keyed::key);
    std::vector<HostDevice> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.device));
    return sorted;
}

void HostBrowser::start(ChangeHandler onChange) {
    stop();
    auto current = std::make_shared<std::atomic<bool>>(true);
    current_ = current;
    browser_ = makeBrowser_();
    browser_->start(std::string(Protocol::serviceType),
                    [queue = queue_, current, onChange = std::move(onChange)](std::vector<HostDevice::Endpoint> results) {
                        queue.async([current, onChange, results = std::move(results)]() mutable {
                            if (*current && onChange) onChange(devices(std::move(results)));
                        });
                    });
}

void HostBrowser::stop() {
    // Cleared before the browser goes, so a list queued meanwhile is dropped too. The pointer is
    // null before the first `start`.
    if (current_) *current_ = false;
    current_.reset();
    browser_.reset();
}

}  // namespace tetherkit
