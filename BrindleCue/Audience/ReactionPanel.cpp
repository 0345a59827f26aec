/*
 * Turns audience reactions into emoji bubbles that float up a narrow panel at the lower right of a
 * screen. A new bubble first needs its picture, which is drawn once and cached, and then a window,
 * which is created on first use and placed again for each bubble. Its flight is computed from the
 * window size at that moment and stored with it as a row of the list model that the QML view
 * reads. Finished rows are dropped when the next bubble arrives, or all at once when the panel is
 * ordered out.
 */
#include "BrindleCue/Audience/ReactionPanel.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "BrindleCue/Screen/OverlayEngine.hpp"
#include "BrindleCue/Screen/OverlayShapes.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "TetherKit/Protocol/AudienceReactions.hpp"

namespace brindlecue {

// ---- emoji pictures

namespace {

// At ratio 2 the 320-pixel image measures 160 points, so the layout below is in points while the
// pixel scan and the glow work in pixels.
std::optional<QImage> drawEmoji(const QString& emoji) {
    constexpr double side = 160;  // points
    QImage image(320, 320, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(124);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double w = metrics.horizontalAdvance(emoji);
        const double h = metrics.height();
        // `drawText` takes the baseline, not the top: the line box is centred first, then the
        // ascent is added.
        painter.drawText(QPointF((side - w) / 2, (side - h) / 2 + metrics.ascent()), emoji);
    }
    // No font for it: nothing was drawn, so there is no picture.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(row[x]) != 0;
    }
    if (!drawn) return std::nullopt;
    // A violet glow around the emoji (opacity 0.55, radius 14 points), baked into the picture:
    // the software scene graph draws no shadows.
    QImage glow = image;
    glow.setDevicePixelRatio(1);
    {
        QPainter tint(&glow);
        // SourceIn keeps the emoji's own alpha and replaces its colour, which leaves a violet
        // silhouette at 0.55 of the original opacity.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor violet = Palette::violet();
        violet.setAlphaF(0.55f);
        tint.fillRect(glow.rect(), violet);
    }
    QImage result = boxBlurred(glow, 14);  // 7 points of deviation at two pixels a point
    {
        QPainter over(&result);
        image.setDevicePixelRatio(1);
        over.drawImage(QPointF(0, 0), image);
    }
    // Back to two pixels a point, so the picture again counts as 160 points wide instead of 320.
    result.setDevicePixelRatio(2);
    return result;
}

std::mutex emojiMutex;

}  // namespace

// Failures are cached too: an emoji that drew nothing stays as an empty entry and is not tried
// again. Drawing happens under the lock, so two threads asking for the same new index draw it
// once.
std::optional<QImage> emojiImage(int index) {
    const auto& allowed = tetherkit::AudienceReactions::allowed;
    if (index < 0 || index >= static_cast<int>(allowed.size())) return std::nullopt;
    static std::map<int, std::optional<QImage>> images;
    std::scoped_lock lock(emojiMutex);
    auto found = images.find(index);
    if (found == images.end()) {
        const auto text = allowed[static_cast<std::size_t>(index)];
        found = images.emplace(index, drawEmoji(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))))
                    .first;
    }
    return found->second;
}

// The id is the reaction's index as decimal text, such as "3"; other text or an index out of range
// gives a null image. The requested size is ignored, and `size` reports pixels.
QImage EmojiImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    bool ok = false;
    const int index = id.toInt(&ok);
    auto image = ok ? emojiImage(index) : std::nullopt;
    if (!image) return {};
    if (size) *size = image->size();
    return *image;
}

// ---- geometry

QRect reactionPanelFrame(const QRect& screen) {
    // On a 1920 × 1080 screen at the origin, 0.72 × 1080 rounds to 778, so the frame is 360 × 778
    // at (1540, 282), 20 from the right and bottom edges.
    const int height = static_cast<int>(std::lround(0.72 * screen.height()));
    return {screen.x() + screen.width() - 380, screen.y() + screen.height() - 20 - height, 360, height};
}

// For a 360 × 778 panel, side 60, fraction 0.5 and rise 0.8: x = 108 + 0.5 × 210 = 213, the start
// is at y 738 and the end at about y 156. A bubble wider than the panel would make the span
// negative, so it is held at zero.
BubbleFlight bubbleFlight(const ReactionStage::Bubble& bubble, QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    const double s = bubble.side;
    // The bubble's place across the panel: the stage drew a fraction, spread here over
    // [0.3 W, W − 0.7 s].
    const double x = 0.3 * w + bubble.x * std::max(0.0, (w - 0.7 * s) - 0.3 * w);
    const double y0 = s * 0.5 + 10;  // measured upwards from the bottom edge
    const double top = h * bubble.rise;
    const auto down = [h](double up) { return h - up; };
    BubbleFlight f;
    f.start = {x, down(y0)};
    f.control1 = {x + bubble.sway, down(0.33 * top)};
    // Opposite sways at the two control points bend the path into an S.
    f.control2 = {x - bubble.sway, down(0.66 * top)};
    f.end = {x - 0.4 * bubble.sway, down(top)};
    // Measured upwards, a positive angle turns anticlockwise; on a screen with y down, clockwise.
    f.tiltDegrees = -bubble.tilt * 180 / std::numbers::pi;
    return f;
}

// ---- ReactionBubblesModel

int ReactionBubblesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ReactionBubblesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ReactionRole: return row.bubble.index;
    case SideRole: return row.bubble.side;
    case StartRole: return row.flight.start;
    case Control1Role: return row.flight.control1;
    case Control2Role: return row.flight.control2;
    case EndRole: return row.flight.end;
    case TiltRole: return row.flight.tiltDegrees;
    case CountRole: return row.bubble.count;
    default: return {};
    }
}

QHash<int, QByteArray> ReactionBubblesModel::roleNames() const {
    return {{ReactionRole, "reaction"}, {SideRole, "side"},         {StartRole, "start"}, {Control1Role, "control1"},
            {Control2Role, "control2"}, {EndRole, "end"},           {TiltRole, "tilt"},   {CountRole, "count"}};
}

void ReactionBubblesModel::add(Row row) {
    const int at = rowCount();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

// A row is identified by reaction index and birth time together. The flight stays as it was, so
// just the count is announced as changed; a bubble already removed is ignored.
void ReactionBubblesModel::bump(const ReactionStage::Bubble& bubble) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto& b = rows_[i].bubble;
        if (b.index != bubble.index || b.born != bubble.born) continue;
        b.count = bubble.count;
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at, {CountRole});
        return;
    }
}

// Runs from the last row down so that erasing one does not shift those still to be checked. A row
// born exactly at `time` stays.
void ReactionBubblesModel::removeBornBefore(ReactionStage::TimePoint time) {
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (rows_[static_cast<std::size_t>(i)].bubble.born >= time) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
}

void ReactionBubblesModel::clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// ---- ReactionPanel

ReactionPanel::Options ReactionPanel::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    return o;
}

ReactionPanel::ReactionPanel(Options options) : options_(std::move(options)) {}

// The window goes here, while `bubbles_`, which the view holds by pointer, still exists.
ReactionPanel::~ReactionPanel() {
    if (window_) window_->hide();
    view_ = nullptr;
    window_.reset();
}

// False means there is no screen or the view could not be made. The screen is asked for on each
// call, so an existing window follows it to another screen or a changed geometry.
bool ReactionPanel::ensureWindow() {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return false;
    const QRect frame = reactionPanelFrame(screen->geometry());
    if (!window_) {
        QQmlEngine& engine = overlayEngine();
        // The engine outlives this panel's window and takes ownership of the provider, so it is
        // added just once.
        if (!engine.imageProvider(QStringLiteral("emoji")))
            engine.addImageProvider(QStringLiteral("emoji"), new EmojiImageProvider);
        window_ = makeOverlayPanel(screen, frame, OverlayLevel::reactions, false);
        window_->setObjectName(QStringLiteral("reactions"));
        view_ = makeOverlayView(QStringLiteral("ReactionStageView"),
                                {{QStringLiteral("bubbles"), QVariant::fromValue<QObject*>(&bubbles_)}},
                                window_->contentItem());
        if (!view_) {
            // Dropping the window lets the next call build both again, rather than find a window
            // without a view.
            window_.reset();
            return false;
        }
        keepShapedToMarkedItems(*window_);
    }
    if (window_->screen() != screen) window_->setScreen(screen);
    if (window_->geometry() != frame) window_->setGeometry(frame);
    view_->setSize(frame.size());
    if (!window_->isVisible()) orderFront(*window_);
    return true;
}

// The picture is checked first, so a reaction that cannot be drawn opens no window. `ensureWindow`
// must come before the flight, which needs the window's size.
bool ReactionPanel::spawned(const ReactionStage::Bubble& bubble) {
    if (!emojiImage(bubble.index) || !ensureWindow()) return false;
    bubbles_.removeBornBefore(bubble.born - options_.life);
    bubbles_.add({bubble, bubbleFlight(bubble, QSizeF(window_->size()))});
    // Above every other overlay, also those shown since.
    OverlayStack::raiseAll();
    return true;
}

void ReactionPanel::bumped(const ReactionStage::Bubble& bubble) { bubbles_.bump(bubble); }

// The window is hidden but kept; the next bubble shows it again through `ensureWindow`.
void ReactionPanel::orderOut() {
    bubbles_.clear();
    if (window_) window_->hide();
}

}  // namespace brindlecue
