#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecue {

/// The system's store of privacy decisions per application. Nothing like it exists on Linux: its
/// implementation there does nothing and reports that it is unavailable.
class PrivacyPermissionStore {
public:
    virtual ~PrivacyPermissionStore() = default;
    /// Forgets the decision for one service ("Accessibility", "ScreenCapture") of the application
    /// with this identifier, so that the next request asks the user again. False when it could not.
    virtual bool reset(std::string_view service, std::string_view bundleIdentifier) = 0;
};

/// The Linux store: unavailable, never changes anything.
class UnavailablePrivacyPermissionStore final : public PrivacyPermissionStore {
public:
    bool reset(std::string_view, std::string_view) override { return false; }
};

/// Clears the stored decision for `service` before the permission is requested again. Without a
/// bundle identifier (always the case on Linux) nothing happens; a failing reset is not reported,
/// since the caller goes on to request the permission anyway.
void resetPrivacyPermission(std::string_view service, const std::optional<std::string>& bundleIdentifier,
                            PrivacyPermissionStore& store);

/// The same for this application, which has no bundle identifier.
void resetPrivacyPermission(std::string_view service);

}  // namespace brindlecue
