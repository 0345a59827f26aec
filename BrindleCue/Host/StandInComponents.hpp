#pragma once

#include <memory>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/AudienceAddressSource.hpp"

namespace brindlecue {

/// A stand-in for every component that is not built yet. Each one behaves as its component
/// does when the facility behind it is missing: no presentation application answers, no
/// audience server could start, nothing is drawn, streamed or received, no script is stored.
/// `permissions`, `blackout`, `presenters`, `loginItem` and `frontApp` are left null: the
/// application provides the real ones.
HostComponents standInComponents();

/// As when the audience server is not running: no address, so the waiting screen shows no QR card.
std::shared_ptr<AudienceAddressSource> standInAudienceAddress();

}  // namespace brindlecue
