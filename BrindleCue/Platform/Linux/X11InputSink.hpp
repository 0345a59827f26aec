#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Platform/InputEventSink.hpp"

namespace brindlecue {

/// Synthetic input through the XTEST extension, on an X connection of its own. The connection
/// is opened on first use and used by one thread (or serial queue) at a time.
class X11InputSink final : public InputEventSink {
public:
    /// `display` names the X display (":1"); empty uses $DISPLAY.
    explicit X11InputSink(std::string display = {});
    ~X11InputSink() override;
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    bool open() override;
    std::optional<PixelPoint> pointer() override;
    std::vector<PixelRect> monitors() override;
    std::optional<PixelRect> mainMonitor() override;
    void movePointer(PixelPoint to) override;
    void button(unsigned number, bool down) override;
    void key(XKeyCode code, bool down) override;
    void flush() override;
    bool evdevKeycodes() override;
    std::optional<XKeyCode> keycodeFor(KeySym symbol) override;
    std::optional<KeyPlace> typingPlace(KeySym symbol) override;
    std::vector<XKeyCode> freeKeys() override;
    bool bindKeys(std::span<const KeyBinding> bindings) override;
    std::optional<KeySym> keysymOf(XKeyCode code, bool shifted) override;
    void unbindKeys(std::span<const XKeyCode> codes) override;
    std::optional<InputReader> focusedReader() override;
    std::vector<InputReader> awaitRead(std::span<const InputReader> readers, std::chrono::milliseconds timeout) override;
    std::optional<KeyboardLocks> locks() override;
    void setLocks(KeyboardLocks locks, KeyboardLocks which) override;
    std::optional<KeyboardLayoutState> keyboardLayout() override;
    std::optional<std::string> keyboardLayoutIdentifier() override;
    void displayOff() override;
    void toggleShowDesktop() override;

private:
    struct Connection;
    std::string displayName_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace brindlecue
