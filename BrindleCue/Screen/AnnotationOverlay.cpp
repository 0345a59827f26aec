#include "BrindleCue/Screen/AnnotationOverlay.hpp"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <variant>

#include "BrindleCue/Screen/AnnotationPainter.hpp"
#include "BrindleCue/Screen/OneShotGrab.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {

namespace {

using tetherkit::AnnotationCommand;
using tetherkit::AnnotationKind;

QRect outward(const QRectF& area) { return area.isEmpty() ? QRect() : area.toAlignedRect(); }

// The canvas is cut into squares of this many pixels: a change repaints and sends to the screen
// only the squares it touches, never the whole screen.
constexpr int tileSize = 256;

}  // namespace

// One square of the canvas, copied from the drawing's layer (which outlives it).
class CanvasTile final : public QQuickPaintedItem {
public:
    CanvasTile(const QImage& layer, QRect area, QQuickItem* parent)
        : QQuickPaintedItem(parent), layer_(layer), area_(area) {
        setFillColor(Qt::transparent);
        setPosition(area.topLeft());
        setSize(area.size());
    }
    void paint(QPainter* painter) override {
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(QPoint(0, 0), layer_, area_);
    }

private:
    const QImage& layer_;
    QRect area_;
};

AnnotationOverlay::Options AnnotationOverlay::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    o.displayOf = [](QScreen* screen) { return screen ? displayIdOfScreen(screen->name()) : currentDisplayID(); };
    return o;
}

AnnotationOverlay::AnnotationOverlay(std::shared_ptr<AnnotationRecorder> recorder, Options options)
    : recorder_(std::move(recorder)), options_(std::move(options)), display_(currentDisplayID()) {}

AnnotationOverlay::~AnnotationOverlay() { close(); }

void AnnotationOverlay::handle(const AnnotationCommand& command) {
    const auto kind = command.kind();
    if (kind == AnnotationCommand::Case::clear || kind == AnnotationCommand::Case::close) recorder_->capture();
    std::visit(
        [this](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, AnnotationCommand::Begin>) {
                ensureWindow();
                if (!model_) return;
                if (model_->current()) changedArea(strokeArea(canvasSize(), *model_->current()));
                model_->begin(c.value, {c.x, c.y});
                changedArea(strokeArea(canvasSize(), *model_->current()));
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Move>) {
                if (!model_ || !model_->current()) return;
                // Where the stroke's painting changes: before and after the point for the laser's
                // trail and the spotlight's hole; only the newest curve of a pen or highlighter.
                const auto& stroke = *model_->current();
                const auto moving = [&] {
                    switch (stroke.tool.kind) {
                    case AnnotationKind::laser: return strokeArea(canvasSize(), stroke);
                    case AnnotationKind::spotlight:
                        return spotlightHoleArea(canvasSize(), stroke.tool.width, stroke.points.back());
                    case AnnotationKind::pen:
                    case AnnotationKind::highlighter: return strokeTipArea(canvasSize(), stroke);
                    }
                    return QRectF();
                };
                changedArea(moving());
                model_->addPoint({c.x, c.y});
                changedArea(moving());
            } else if constexpr (std::is_same_v<C, AnnotationCommand::End>) {
                if (!model_ || !model_->current()) return;
                // A finished pen or highlighter stroke looks the same: it was drawn last and stays last.
                const auto tool = model_->current()->tool.kind;
                if (tool == AnnotationKind::laser || tool == AnnotationKind::spotlight)
                    changedArea(strokeArea(canvasSize(), *model_->current()));
                model_->endStroke();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Undo>) {
                if (!model_ || model_->strokes().empty()) return;
                changedArea(strokeArea(canvasSize(), model_->strokes().back()));
                model_->undo();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Clear>) {
                if (!model_) return;
                model_->clear();
                changedArea(QRectF(QPointF(0, 0), canvasSize()));
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Close>) {
                close();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Upsert>) {
                ensureWindow();
                if (!model_) return;
                for (const auto& o : model_->objects())
                    if (o.id == c.value.id) changedArea(objectArea(canvasSize(), o));
                model_->upsert(c.value);
                for (const auto& o : model_->objects())
                    if (o.id == c.value.id) changedArea(objectArea(canvasSize(), o));
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Remove>) {
                if (!model_) return;
                for (const auto& o : model_->objects())
                    if (o.id == c.id) changedArea(objectArea(canvasSize(), o));
                model_->remove(c.id);
            }
        },
        command.payload());
    recorder_->markDirty(model_ && model_->hasContent(), display_);
}

void AnnotationOverlay::ensureWindow() {
    if (window_) return;
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;  // no screen at all: nothing to draw on
    model_.emplace();
    window_ = makeOverlayPanel(screen, screen->geometry(), OverlayLevel::panel, false);
    window_->setObjectName(QStringLiteral("annotationOverlay"));
    item_ = new QQuickItem(window_->contentItem());
    item_->setObjectName(QStringLiteral("annotationCanvas"));
    resizeCanvas();
    QObject::connect(window_.get(), &QWindow::widthChanged, item_, [this] { resizeCanvas(); });
    QObject::connect(window_.get(), &QWindow::heightChanged, item_, [this] { resizeCanvas(); });
    // What changed since the last repaint reaches the screen in one frame (the squares it
    // repaints ask for that frame).
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, item_, [this] { flush(); });
    onCompositorChange(item_, [this] { reshapeAll(); });
    shapeToPainted(*window_, QRegion());
    orderFront(*window_);
    display_ = options_.displayOf ? options_.displayOf(screen) : currentDisplayID();
}

void AnnotationOverlay::close() {
    frameTimer_.stop();
    if (window_) window_->hide();
    item_ = nullptr;
    tiles_.clear();
    window_.reset();
    model_.reset();
    layer_ = QImage();
    pending_ = QRegion();
    shape_ = QRegion();
}

QSizeF AnnotationOverlay::canvasSize() const { return QSizeF(layer_.size()); }

void AnnotationOverlay::resizeCanvas() {
    if (!window_ || !item_) return;
    const QSize size = window_->size();
    if (size == layer_.size()) return;
    item_->setSize(size);
    for (CanvasTile* tile : tiles_) delete tile;
    tileColumns_ = (size.width() + tileSize - 1) / tileSize;
    tiles_.assign(static_cast<std::size_t>(tileColumns_) * ((size.height() + tileSize - 1) / tileSize), nullptr);
    layer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    layer_.fill(Qt::transparent);
    shape_ = QRegion();
    // The areas still waiting for their frame were measured on the old layer and lie in squares
    // of the old grid: the whole new layer is repainted instead, and nothing of them is kept.
    pending_ = QRegion();
    changedArea(QRectF(QPointF(0, 0), QSizeF(size)));
}

void AnnotationOverlay::changedArea(const QRectF& area) {
    const QRect pixels = outward(area) & layer_.rect();
    if (pixels.isEmpty()) return;
    pending_ += pixels;
    requestFrame();
}

void AnnotationOverlay::requestFrame() {
    if (!window_ || frameTimer_.isActive()) return;
    // At most one repaint per refresh of the screen, however fast the pen's points come: the
    // changes wait for the commands already queued and for the next refresh, then go together.
    const double rate = window_->screen() ? window_->screen()->refreshRate() : 60.0;
    const auto period = static_cast<qint64>(1000.0 / (rate > 1 ? rate : 60.0));
    const qint64 since = lastFlush_.isValid() ? lastFlush_.elapsed() : period;
    frameTimer_.start(static_cast<int>(std::max<qint64>(0, period - since)));
}

void AnnotationOverlay::flush() {
    if (pending_.isEmpty() || !model_ || !item_) return;
    lastFlush_.start();
    // Only what lies on the layer: every square looked up below exists.
    const QRegion area = std::exchange(pending_, QRegion()) & layer_.rect();
    if (area.isEmpty()) return;
    {
        QPainter painter(&layer_);
        painter.setClipRegion(area);
        paintAnnotations(painter, canvasSize(), *model_, area.boundingRect());
    }
    // The squares the change touches, made on first use.
    for (const QRect& rect : area) {
        for (int row = rect.top() / tileSize; row <= rect.bottom() / tileSize; ++row)
            for (int column = rect.left() / tileSize; column <= rect.right() / tileSize; ++column) {
                const QRect square = QRect(column * tileSize, row * tileSize, tileSize, tileSize) & layer_.rect();
                CanvasTile*& tile = tiles_[static_cast<std::size_t>(row * tileColumns_ + column)];
                if (!tile) {
                    tile = new CanvasTile(layer_, square, item_);
                    continue;  // a new square paints itself whole
                }
                tile->update((rect & square).translated(-square.topLeft()));
            }
    }
    if (!compositorRunning()) {
        // Without a compositor the transparent pixels would cover the slides in black: the window
        // keeps only the pixels the drawing paints, looked up where it changed.
        shape_ = shape_.subtracted(area).united(paintedRegion(layer_, area));
        shapeToPainted(*window_, shape_);
    }
}

void AnnotationOverlay::reshapeAll() {
    if (!window_) return;
    shape_ = compositorRunning() ? QRegion() : paintedRegion(layer_);
    shapeToPainted(*window_, shape_);
}

QImage AnnotationOverlay::render(QSize size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (model_) {
        QPainter painter(&image);
        paintAnnotations(painter, QSizeF(size), *model_);
    }
    return image;
}

}  // namespace brindlecue
