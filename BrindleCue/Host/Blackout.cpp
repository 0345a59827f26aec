/*
 * Covers each screen with a black window and hides the pointer while at least one cover exists. A
 * non-empty `windows_` is the only record of being on, so each switch compares it before and
 * after. `hide` and `show` are called on a change between covered and uncovered, which keeps them
 * paired.
 */
#include "BrindleCue/Host/Blackout.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace brindlecue {

Blackout::Blackout(std::shared_ptr<PointerVisibility> pointer) : pointer_(std::move(pointer)) {}

Blackout::~Blackout() {
    if (!windows_.empty()) pointer_->show();
}

void Blackout::setEnabled(bool on) {
    // Read before the covers are cleared: a rebuild while on must not hide the pointer a second
    // time.
    const bool wasUp = !windows_.empty();
    for (auto& window : windows_) window->hide();
    windows_.clear();
    if (on) {
        for (QScreen* screen : QGuiApplication::screens()) {
            auto window = std::make_unique<QQuickWindow>();
            window->setObjectName(QStringLiteral("blackoutCover"));
            window->setScreen(screen);
            window->setColor(Qt::black);
            // Above everything, outside the window manager's cycle, clicks pass through.
            window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus);
            window->setGeometry(screen->geometry());
            window->show();
            window->raise();
            windows_.push_back(std::move(window));
        }
        if (!wasUp && !windows_.empty()) pointer_->hide();
        // Every screen went away since the last switch-on: nothing covers, so show the pointer.
        if (wasUp && windows_.empty()) pointer_->show();
    } else if (wasUp) {
        pointer_->show();
    }
}

}  // namespace brindlecue
