#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Screen/ScreenGrabber.hpp"

struct xcb_connection_t;

namespace brindlecue {

/// The X11 screen grabber: its own xcb connection (never Qt's), RandR monitors and shared-memory
/// grabs into a segment made once and remade only when a larger rectangle is asked for. Without
/// the shared-memory extension (a remote display) it falls back to plain image requests. A lost
/// connection is made anew at the next use. Accepts only 32-bit pixels in blue, green, red, x
/// order, which is what a depth 24 or 32 true-colour root gives on little-endian servers.
class XcbScreenGrabber final : public ScreenGrabber {
public:
    /// `displayName` as for X clients; empty uses $DISPLAY.
    explicit XcbScreenGrabber(std::string displayName = {});
    ~XcbScreenGrabber() override;
    XcbScreenGrabber(const XcbScreenGrabber&) = delete;
    XcbScreenGrabber& operator=(const XcbScreenGrabber&) = delete;

    std::vector<Monitor> monitors() override;
    std::optional<PointerPosition> pointer() override;
    std::optional<BgrxImage> grab(const PixelRect& rect, std::string& error) override;
    bool canCapture() override;

    /// Whether the last grab went through shared memory (for benchmarks and tests).
    bool usesSharedMemory() const { return shmSegment_ != 0; }

private:
    bool connect(std::string& error);
    void disconnect();
    void releaseSegment();
    bool ensureSegment(std::size_t bytes);

    std::string displayName_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    int rootWidth_ = 0;
    int rootHeight_ = 0;
    bool formatAccepted_ = false;
    bool shmAvailable_ = false;
    bool randrAvailable_ = false;
    std::uint32_t shmSegment_ = 0;
    void* shmAddress_ = nullptr;
    std::size_t shmSize_ = 0;
    std::vector<std::uint8_t> plainPixels_;
};

}  // namespace brindlecue
