#pragma once

namespace brindlecue {

/// The user's login session. Requests are sent without waiting for an answer; any thread.
class SessionControl {
public:
    virtual ~SessionControl() = default;
    virtual void lockScreen() = 0;
    virtual void suspend() = 0;
};

}  // namespace brindlecue
