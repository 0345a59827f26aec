#pragma once

#include "BrindleCue/Host/Blackout.hpp"

namespace brindlecue {

/// Hides the pointer on the whole X display through the XFIXES extension, on Qt's own
/// connection (GUI thread). The server shows it again by itself if this process ends. Does
/// nothing without an X display.
class XFixesPointer final : public PointerVisibility {
public:
    void hide() override;
    void show() override;
};

}  // namespace brindlecue
