#include "BrindleCue/Screen/AnnotationOverlay.hpp"

#include <QBitmap>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QScreen>

#include <variant>

#include "BrindleCue/Screen/AnnotationPainter.hpp"
#include "BrindleCue/Screen/OneShotGrab.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {

namespace {

using tetherkit::AnnotationCommand;

// Paints the overlay's drawing; the model outlives it (both go with the window).
class CanvasItem final : public QQuickPaintedItem {
public:
    CanvasItem(const AnnotationModel& model, QQuickItem* parent) : QQuickPaintedItem(parent), model_(model) {
        setObjectName(QStringLiteral("annotationCanvas"));
        setFillColor(Qt::transparent);
        setAntialiasing(true);
    }
    void paint(QPainter* painter) override { paintAnnotations(*painter, size(), model_); }

private:
    const AnnotationModel& model_;
};

}  // namespace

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
                if (model_) model_->begin(c.value, {c.x, c.y});
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Move>) {
                if (model_) model_->addPoint({c.x, c.y});
            } else if constexpr (std::is_same_v<C, AnnotationCommand::End>) {
                if (model_) model_->endStroke();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Undo>) {
                if (model_) model_->undo();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Clear>) {
                if (model_) model_->clear();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Close>) {
                close();
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Upsert>) {
                ensureWindow();
                if (model_) model_->upsert(c.value);
            } else if constexpr (std::is_same_v<C, AnnotationCommand::Remove>) {
                if (model_) model_->remove(c.id);
            }
        },
        command.payload());
    changed();
    recorder_->markDirty(model_ && model_->hasContent(), display_);
}

void AnnotationOverlay::ensureWindow() {
    if (window_) return;
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;  // no screen at all: nothing to draw on
    model_.emplace();
    window_ = makeOverlayPanel(screen, screen->geometry(), OverlayLevel::panel, false);
    window_->setObjectName(QStringLiteral("annotationOverlay"));
    auto* item = new CanvasItem(*model_, window_->contentItem());
    item->setSize(window_->size());
    QObject::connect(window_.get(), &QWindow::widthChanged, item, [item, w = window_.get()] { item->setSize(w->size()); });
    QObject::connect(window_.get(), &QWindow::heightChanged, item, [item, w = window_.get()] { item->setSize(w->size()); });
    item_ = item;
    shapeToPainted(*window_, QRegion());
    orderFront(*window_);
    display_ = options_.displayOf ? options_.displayOf(screen) : currentDisplayID();
}

void AnnotationOverlay::close() {
    if (window_) window_->hide();
    item_ = nullptr;
    window_.reset();
    model_.reset();
}

void AnnotationOverlay::changed() {
    if (!window_ || !item_) return;
    item_->update();
    if (!compositorRunning()) {
        // Without a compositor the transparent pixels would cover the slides in black: the window
        // keeps only the pixels the drawing paints.
        shapeToPainted(*window_, paintedRegion(render(window_->size())));
    }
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
