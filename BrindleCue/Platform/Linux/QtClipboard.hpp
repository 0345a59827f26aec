#pragma once

#include "BrindleCue/Platform/Clipboard.hpp"

namespace brindlecue {

/// The X clipboard through Qt. Its content is served by this application, so what it sets is
/// readable only while the application runs. GUI thread only.
class QtClipboard final : public Clipboard {
public:
    std::optional<std::string> text() override;
    void setText(const std::string& text, bool transient) override;
    void clear() override;
};

}  // namespace brindlecue
