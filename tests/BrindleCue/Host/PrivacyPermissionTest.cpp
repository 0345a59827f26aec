/*
 * Checks that a permission reset reaches the store only with a bundle identifier, and that a store
 * reporting failure does not disturb the caller.
 */
#include "BrindleCue/Host/PrivacyPermission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brindlecue {
namespace {

class RecordingStore final : public PrivacyPermissionStore {
public:
    std::vector<std::pair<std::string, std::string>> calls;
    bool reset(std::string_view service, std::string_view bundle) override {
        calls.emplace_back(service, bundle);
        // Reports failure for each call, so the tests also show that the caller carries on.
        return false;
    }
};

TEST(PrivacyPermission, ResetNeedsABundleIdentifierAndIgnoresFailure) {
    RecordingStore store;
    // A missing and an empty identifier are both stopped before the store is called, which the
    // empty call list proves.
    resetPrivacyPermission("Accessibility", std::nullopt, store);
    resetPrivacyPermission("Accessibility", std::string(), store);
    EXPECT_TRUE(store.calls.empty());

    resetPrivacyPermission("ScreenCapture", std::string("org.example.app"), store);
    EXPECT_EQ(store.calls, (std::vector<std::pair<std::string, std::string>>{{"ScreenCapture", "org.example.app"}}));

    UnavailablePrivacyPermissionStore linux;
    EXPECT_FALSE(linux.reset("Accessibility", "org.example.app"));
    resetPrivacyPermission("Accessibility");  // this application: returns at once
}

}  // namespace
}  // namespace brindlecue
