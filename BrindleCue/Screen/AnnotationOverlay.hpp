#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/AnnotationModel.hpp"
#include "BrindleCue/Screen/AnnotationRecorder.hpp"
#include "BrindleCue/Screen/Displays.hpp"

class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// The drawing over the presentation: a full-screen, click-through overlay on the screen under
/// the pointer, made at the first stroke or shape and dropped at `close`. Every command goes to
/// the drawing's model and repaints it; the recorder hears after each command whether anything
/// is drawn, and takes its snapshot before the drawing is cleared or closed. GUI thread only.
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

private:
    void ensureWindow();
    void close();
    void changed();

    std::shared_ptr<AnnotationRecorder> recorder_;
    Options options_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* item_ = nullptr;  // owned by the window's content item
    std::optional<AnnotationModel> model_;
    DisplayId display_ = 0;
};

}  // namespace brindlecue
