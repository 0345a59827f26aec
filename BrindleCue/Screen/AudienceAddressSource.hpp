#pragma once

#include <string>

namespace brindlecue {

/// Where the audience page can be reached, for the waiting screen's QR card.
class AudienceAddressSource {
public:
    virtual ~AudienceAddressSource() = default;
    /// Starts the audience server when it is not running yet. GUI thread.
    virtual void start() = 0;
    /// "http://<LAN address>:<port>/", or "" when the page cannot be reached. GUI thread.
    virtual std::string address() = 0;
};

}  // namespace brindlecue
