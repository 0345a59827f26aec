#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Support/Clock.hpp"

class QPainter;
class QQuickItem;
class QQuickWindow;
class QScreen;
class QVariantAnimation;

namespace brindlecue {

/// The phone's camera picture in a rounded panel in one corner of the screen under the pointer.
/// It hides itself when no picture arrived for 4 seconds (checked every second). GUI thread only.
class PhoneCameraWindow final : public PhoneCameraDisplay {
public:
    struct Options {
        std::function<QScreen*()> screen;
        double fadeSeconds = 0.22;
        double moveSeconds = 0.3;
    };
    static Options desktopOptions();

    PhoneCameraWindow(const tetherkit::Clock& clock, MainTimers& timers, Options options);
    ~PhoneCameraWindow() override;

    void show(const tetherkit::Bytes& jpeg, std::int64_t corner) override;
    void hide() override;

    QQuickWindow* window() const { return window_.get(); }
    std::int64_t corner() const { return corner_; }
    /// The panel's rectangle (global, y down) as last placed; the window adds a shadow margin.
    QRectF panelFrame() const { return panel_; }
    /// The picture shown, or none.
    const std::optional<QImage>& picture() const { return picture_; }
    /// The window's content painted at its size.
    QImage render() const;

    /// Pictures larger than this on either side are refused.
    static constexpr int maxPictureSide = 4096;
    /// Room around the panel inside the window for its shadow.
    static constexpr int shadowMargin = 16;
    /// Decodes a JPEG of at most maxPictureSide × maxPictureSide; none for anything else.
    static std::optional<QImage> decodePicture(const tetherkit::Bytes& jpeg);
    /// The panel in `screen` for a picture of aspect `aspect` (width ÷ height, at least 0.3) at
    /// `corner` (0 top left, 1 top right, 2 bottom left, other values bottom right).
    static QRectF placement(const QRect& screen, double aspect, std::int64_t corner);

private:
    void makeWindow(double aspect);
    void place(bool animated, double aspect, bool fromCurrentFrame);
    void scheduleWatchdog();
    void paint(QPainter& painter, QSizeF size) const;

    const tetherkit::Clock& clock_;
    MainTimers& timers_;
    Options options_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* item_ = nullptr;
    std::optional<QImage> picture_;
    std::int64_t corner_ = 3;
    std::optional<tetherkit::Clock::TimePoint> lastFrame_;
    MainTimers::Handle watchdog_;
    QRectF panel_;
    QVariantAnimation* move_ = nullptr;
};

}  // namespace brindlecue
