#pragma once

#include "BrindleCue/Platform/SessionControl.hpp"

namespace brindlecue {

/// Locks and suspends through systemd-logind on the system bus (as `loginctl lock-session` and
/// `systemctl suspend` do), without waiting for an answer.
class LogindSession final : public SessionControl {
public:
    void lockScreen() override;
    void suspend() override;
};

}  // namespace brindlecue
