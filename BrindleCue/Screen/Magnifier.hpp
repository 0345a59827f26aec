#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"

class QPainter;
class QQuickItem;
class QQuickWindow;
class QScreen;
class QVariantAnimation;

namespace brindlecue {

/// Zooms into a still snapshot of the screen under the pointer at the point the phone chooses.
/// The snapshot is taken when the magnifier opens; later updates pan and zoom that picture.
/// GUI thread only.
class Magnifier final : public Magnifying {
public:
    struct Options {
        std::function<QScreen*()> screen;
        /// The screen's pixels, or none (no capture permission, no display).
        std::function<std::optional<QImage>(QScreen*)> snapshot;
        /// Durations of the fades and of each zoom step; tests set them to 0.
        double fadeInSeconds = 0.15;
        double fadeOutSeconds = 0.18;
        double zoomSeconds = 0.12;
    };
    static Options desktopOptions();

    explicit Magnifier(Options options);
    ~Magnifier() override;

    void update(double x, double y, double scale) override;
    void hide() override;

    QQuickWindow* window() const { return window_.get(); }
    /// Where the snapshot lies in the window (y down), the target of the last update.
    QRectF imageFrame() const { return target_; }
    /// The window's picture at its size.
    QImage render() const;

    /// The snapshot's frame for a point (fractions from the left and top) and a zoom factor on a
    /// screen of `size`: the point lands in the middle, clamped so the picture covers the screen.
    static QRectF layerFrame(QSizeF size, double x, double y, double scale);
    static constexpr double maxZoom = 8.0;

private:
    void makeWindow();
    void paint(QPainter& painter, QSizeF size) const;

    Options options_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* item_ = nullptr;
    std::optional<QImage> image_;
    QSizeF size_;
    QRectF shown_;
    QRectF target_;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace brindlecue
