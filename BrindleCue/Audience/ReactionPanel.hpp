#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPointF>
#include <QQuickImageProvider>
#include <QRect>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleCue/Audience/ReactionStage.hpp"

class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// The picture of reaction `index` (one of the allowed emoji): the emoji drawn at 124 points in
/// a 160 × 160 point picture of 320 × 320 pixels. None for another index, or when no font of
/// this system draws it (then nothing floats). Cached per index; GUI thread.
std::optional<QImage> emojiImage(int index);

/// "image://emoji/<index>": the pictures of `emojiImage`.
class EmojiImageProvider final : public QQuickImageProvider {
public:
    EmojiImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

/// The reaction panel on a screen (global, y down): 360 wide, 0.72 of the screen's height,
/// 20 above its bottom edge and 380 from its right edge.
QRect reactionPanelFrame(const QRect& screen);

/// One bubble's flight through a panel of `size` (y down): a cubic curve of the bubble's centre
/// from its start near the bottom to its top, swaying to one side and back.
struct BubbleFlight {
    QPointF start, control1, control2, end;
    /// The largest tilt, in degrees, clockwise positive.
    double tiltDegrees = 0;
};
BubbleFlight bubbleFlight(const ReactionStage::Bubble& bubble, QSizeF size);

/// The bubbles in flight, for the view: each row one bubble with its picture, size, path and
/// badge count.
class ReactionBubblesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ReactionRole = Qt::UserRole + 1,
        SideRole,
        StartRole,
        Control1Role,
        Control2Role,
        EndRole,
        TiltRole,
        CountRole,
    };
    struct Row {
        ReactionStage::Bubble bubble;
        BubbleFlight flight;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void add(Row row);
    /// The bubble's count changed (same reaction, same birth).
    void bump(const ReactionStage::Bubble& bubble);
    /// Drops the bubbles born before `time`.
    void removeBornBefore(ReactionStage::TimePoint time);
    void clear();
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

/// The floating reactions at the right edge of the screen under the pointer: a click-through
/// overlay panel above the other overlays, made on the first bubble and kept; each bubble flies
/// for 2.5 s on its own. GUI thread only.
class ReactionPanel final : public ReactionStage::View {
public:
    struct Options {
        /// The screen for the next bubble; none: nothing floats.
        std::function<QScreen*()> screen;
        /// How long a bubble flies; bubbles older than this leave the view at the next spawn.
        tetherkit::Clock::Duration life = std::chrono::milliseconds(2500);
    };
    static Options desktopOptions();

    explicit ReactionPanel(Options options);
    ~ReactionPanel() override;

    bool spawned(const ReactionStage::Bubble& bubble) override;
    void bumped(const ReactionStage::Bubble& bubble) override;
    void orderOut() override;

    QQuickWindow* window() const { return window_.get(); }
    ReactionBubblesModel& bubbles() { return bubbles_; }

private:
    bool ensureWindow();

    Options options_;
    ReactionBubblesModel bubbles_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* view_ = nullptr;
};

}  // namespace brindlecue
