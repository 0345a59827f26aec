/*
 * Asks a store to forget a privacy decision, but only for an application with a non-empty bundle
 * identifier.
 */
#include "BrindleCue/Host/PrivacyPermission.hpp"

namespace brindlecue {

void resetPrivacyPermission(std::string_view service, const std::optional<std::string>& bundleIdentifier,
                            PrivacyPermissionStore& store) {
    if (!bundleIdentifier || bundleIdentifier->empty()) return;
    (void)store.reset(service, *bundleIdentifier);
}

void resetPrivacyPermission(std::string_view service) {
    UnavailablePrivacyPermissionStore store;
    // Without an identifier the store is not even called.
    resetPrivacyPermission(service, std::nullopt, store);
}

}  // namespace brindlecue
