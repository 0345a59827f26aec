#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecue {

/// The application's small persistent settings ("internetEnabled", "relayURL", "deckFilePath").
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    /// False when the key is absent or not a Boolean.
    virtual bool boolean(std::string_view key) const = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setBoolean(std::string_view key, bool value) = 0;
    virtual void remove(std::string_view key) = 0;
};

}  // namespace brindlecue
