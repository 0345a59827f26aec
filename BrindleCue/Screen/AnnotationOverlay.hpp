#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/AnnotationModel.hpp"
#include "BrindleCue/Screen/AnnotationRecorder.hpp"
#include "BrindleCue/Screen/Displays.hpp"

class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

class CanvasTile;

/// The drawing over the presentation: a full-screen, click-through overlay on the screen under
/// the pointer, made at the first stroke or shape and dropped at `close`. Every command goes to
/// the drawing's model and notes the area it changed; once the queued commands are handled,
/// and at most once per screen refresh, those areas are repainted, sent to the screen in one
/// frame and (without a compositor) reshaped, however many commands came. The recorder hears after each command whether anything is drawn, and takes its
/// snapshot before the drawing is cleared or closed. GUI thread only.
class AnnotationOverlay final : public AnnotationDrawing {
public:
    struct Options {
        /// The screen a new drawing covers.
        std::function<QScreen*()> screen;
        /// The display id of a screen, for the recorder's snapshots.
        std::function<DisplayId(QScreen*)> displayOf;
    };
    static Options desktopOptions();

    AnnotationOverlay(std::shared_ptr<AnnotationRecorder> recorder, Options options);
    ~AnnotationOverlay() override;

    void handle(const tetherkit::AnnotationCommand& command) override;

    /// The overlay window, or null while nothing is drawn.
    QQuickWindow* window() const { return window_.get(); }
    /// The drawing, or none without a window.
    const AnnotationModel* model() const { return model_ ? &*model_ : nullptr; }
    /// The item that paints the drawing (child of the window's content).
    QQuickItem* canvasItem() const { return item_; }
    DisplayId display() const { return display_; }

    /// The drawing painted at `size` on transparent pixels, as the window shows it.
    QImage render(QSize size) const;

    /// Without a compositor: the region the window is cut to (the drawing's painted pixels).
    const QRegion& shape() const { return shape_; }

    /// True while changed areas wait for the next frame to be repainted.
    bool changesWaiting() const { return !pending_.isEmpty(); }

private:
    void ensureWindow();
    void close();
    QSizeF canvasSize() const;
    void resizeCanvas();
    void changedArea(const QRectF& area);
    void requestFrame();
    void flush();
    void reshapeAll();

    std::shared_ptr<AnnotationRecorder> recorder_;
    Options options_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* item_ = nullptr;  // owned by the window's content item
    std::optional<AnnotationModel> model_;
    DisplayId display_ = 0;
    QImage layer_;                  // the drawing as the window shows it
    QRegion pending_;               // areas of the layer to repaint at the next frame
    QRegion shape_;                 // without a compositor: the layer's painted pixels
    std::vector<CanvasTile*> tiles_;  // children of the canvas, row by row; null until used
    int tileColumns_ = 0;
    QElapsedTimer lastFlush_;         // since the last repaint
    QTimer frameTimer_;               // the next repaint
};

}  // namespace brindlecue
