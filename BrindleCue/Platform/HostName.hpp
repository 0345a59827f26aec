#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecue {

/// The computer's name as people know it.
class HostName {
public:
    virtual ~HostName() = default;
    /// The localized name, or nullopt when the system has none.
    virtual std::optional<std::string> localizedName() const = 0;
};

/// The name shown to phones: the localized name, or "Mac" when there is none.
std::string displayName(const HostName& host);

/// PRETTY_HOSTNAME from the text of /etc/machine-info (shell-style quoting), when set and not
/// blank.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

}  // namespace brindlecue
