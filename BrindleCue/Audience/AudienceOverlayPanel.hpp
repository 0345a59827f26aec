#pragma once

#include <QAbstractListModel>
#include <QEasingCurve>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleCue/Audience/AudienceOverlay.hpp"

class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// Where a damped spring that starts at 0 and heads for 1 stands after `seconds`: `response` is
/// the period of its undamped swing in seconds, `damping` the fraction of critical damping.
double springProgress(double response, double damping, double seconds);
/// How long the spring takes until it stays within 0.1 % of its target.
double springSettleSeconds(double response, double damping);

/// The springs of the audience cards as easing curves over their settle time: the cards'
/// entrance and exit, and the poll bars.
struct CardSprings {
    static QEasingCurve cards();
    static int cardsMilliseconds();
    static QEasingCurve bars();
    static int barsMilliseconds();
};

/// One option of the poll card, as the card shows it.
struct PollRow {
    QString text;
    std::int64_t count = 0;
    /// The share of all votes, 0 to 1 (0 when nobody voted).
    double fraction = 0;
    /// The share in percent, rounded half away from zero.
    std::int64_t percent = 0;
    /// The option has the most votes (ties all lead; nobody leads without votes).
    bool leads = false;
    friend bool operator==(const PollRow&, const PollRow&) = default;
};

/// The rows of the poll card, one per option in order (a missing count counts 0).
std::vector<PollRow> pollRows(const AudienceOverlayModel::ShownPoll& poll);
/// "1 voto", or "N votos" for any other total (0 included).
QString totalVotesText(std::int64_t total);
/// The banner's header: the author, or "Pergunta da plateia" when the author left no name.
QString questionHeader(const QString& author);

/// The largest pixel size from `fullSize` down to `minimumFactor` × `fullSize` at which `text`
/// wraps into at most `maxLines` lines at `width` (the smallest when none does).
int fittingPixelSize(const QString& text, double width, int fullSize, double minimumFactor, int maxLines,
                     const QFont& font);

/// The option rows of the shown poll, identified by position: a changed count only changes its
/// row, so the view can move the bar instead of rebuilding it.
class PollRowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TextRole = Qt::UserRole + 1, CountRole, FractionRole, PercentTextRole, LeadsRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<PollRow> rows);
    const std::vector<PollRow>& rows() const { return rows_; }

private:
    std::vector<PollRow> rows_;
};

/// One place for a question banner. Two of them let a new question come in while the one it
/// replaces leaves, still showing its own words.
class QuestionSlot final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString questionId READ questionId NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString header READ header NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    using QObject::QObject;
    QString questionId() const { return id_; }
    QString text() const { return text_; }
    QString header() const { return header_; }
    bool shown() const { return shown_; }

    void set(const AudienceOverlayModel::ShownQuestion& question);
    void setShown(bool shown);

Q_SIGNALS:
    void changed();

private:
    QString id_;
    QString text_;
    QString header_;
    bool shown_ = false;
};

/// What the audience overlay's view reads: the overlay model in the view's terms. A card that
/// goes away keeps its content while it leaves.
class AudienceOverlayViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)
    Q_PROPERTY(int cardDuration READ cardDuration CONSTANT)
    Q_PROPERTY(QEasingCurve cardEasing READ cardEasing CONSTANT)
    Q_PROPERTY(int barDuration READ barDuration CONSTANT)
    Q_PROPERTY(QEasingCurve barEasing READ barEasing CONSTANT)
    Q_PROPERTY(bool showQR READ showQR NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(bool hasQRPicture READ hasQRPicture NOTIFY changed)
    Q_PROPERTY(bool hasQuestion READ hasQuestion NOTIFY changed)
    Q_PROPERTY(QObject* slot0 READ slot0 CONSTANT)
    Q_PROPERTY(QObject* slot1 READ slot1 CONSTANT)
    Q_PROPERTY(bool showPoll READ showPoll NOTIFY changed)
    Q_PROPERTY(QString pollQuestion READ pollQuestion NOTIFY changed)
    Q_PROPERTY(QObject* pollRows READ pollRowsObject CONSTANT)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)

public:
    /// `animate` false: every change applies at once (tests, reduced motion).
    explicit AudienceOverlayViewModel(bool animate = true, QObject* parent = nullptr);

    /// Takes the model's new state; `animated` false for the changes that appear without the
    /// cards' spring (the address, new vote counts).
    void apply(const AudienceOverlayModel& model, bool animated);

    bool animated() const { return animated_; }
    int cardDuration() const { return animate_ ? CardSprings::cardsMilliseconds() : 0; }
    QEasingCurve cardEasing() const { return CardSprings::cards(); }
    int barDuration() const { return animate_ ? CardSprings::barsMilliseconds() : 0; }
    QEasingCurve barEasing() const { return CardSprings::bars(); }
    bool showQR() const { return showQR_; }
    QString url() const { return url_; }
    bool hasQRPicture() const { return hasQRPicture_; }
    bool hasQuestion() const { return hasQuestion_; }
    QObject* slot0() { return &slots_[0]; }
    QObject* slot1() { return &slots_[1]; }
    const QuestionSlot& slotAt(int i) const { return slots_[i]; }
    bool showPoll() const { return showPoll_; }
    QString pollQuestion() const { return pollQuestion_; }
    PollRowsModel& pollRows() { return rows_; }
    QObject* pollRowsObject() { return &rows_; }
    QString totalText() const { return totalText_; }

    /// `fittingPixelSize` for the view's texts of the given family and weight.
    Q_INVOKABLE int fitPixelSize(const QString& text, double width, int fullSize, double minimumFactor, int maxLines,
                                 const QString& family, int weight) const;

Q_SIGNALS:
    void animatedChanged();
    void changed();

private:
    bool animate_;
    bool animated_ = true;
    bool showQR_ = false;
    QString url_;
    bool hasQRPicture_ = false;
    bool hasQuestion_ = false;
    QuestionSlot slots_[2];
    int current_ = 0;
    bool showPoll_ = false;
    QString pollQuestion_;
    PollRowsModel rows_;
    QString totalText_;
};

/// The audience cards on screen: one full-screen, click-through overlay window over the
/// presentation, made on the first show and kept; hiding only takes it off the screen. GUI
/// thread only.
class AudienceOverlayPanel final : public AudienceOverlay::Panel {
public:
    struct Options {
        /// The screen to cover when the panel comes up; none: no panel.
        std::function<QScreen*()> screen;
        /// false: the cards appear and go without their spring (tests).
        bool animate = true;
    };
    static Options desktopOptions();

    explicit AudienceOverlayPanel(Options options);
    ~AudienceOverlayPanel() override;

    void show(const AudienceOverlayModel& model) override;
    bool exists() const override { return window_ != nullptr; }
    void orderOut() override;
    void changed(const AudienceOverlayModel& model, bool animated) override;

    QQuickWindow* window() const { return window_.get(); }
    QQuickItem* view() const { return view_; }
    AudienceOverlayViewModel& viewModel() { return viewModel_; }

private:
    Options options_;
    AudienceOverlayViewModel viewModel_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* view_ = nullptr;
};

}  // namespace brindlecue
