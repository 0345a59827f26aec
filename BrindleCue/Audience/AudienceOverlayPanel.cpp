/*
 * Turns the state of the audience cards into what a QML view can draw and puts that view on a
 * full-screen overlay window. AudienceOverlay first calls `show`, which creates or moves the
 * window, and then `changed`, which passes the new state to the view model. From there the data
 * splits up: poll options go into a list model that reports row by row, a question goes into one
 * of two slots, and the rest become plain properties behind one signal. Spring formulas, sampled
 * over their settle time, supply the easing curves and durations of the animations.
 */
#include "BrindleCue/Audience/AudienceOverlayPanel.hpp"

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "BrindleCue/Host/QRImage.hpp"
#include "BrindleCue/Screen/OverlayEngine.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/TextFitting.hpp"

namespace brindlecue {

// ---- springs

double springProgress(double response, double damping, double seconds) {
    if (seconds <= 0) return 0;
    const double omega = 2 * std::numbers::pi / response;  // undamped angular frequency
    const double decay = damping * omega;
    // Below critical damping the curve swings past 1 before it settles, so a view using it must
    // tolerate values slightly above the target. With response 0.6 and damping 0.8, the peak is
    // about 1.015, reached after 0.5 s.
    if (damping < 1) {
        const double wd = omega * std::sqrt(1 - damping * damping);
        return 1 - std::exp(-decay * seconds) * (std::cos(wd * seconds) + decay / wd * std::sin(wd * seconds));
    }
    // Critically (or over-) damped: no swing past the target.
    return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
}

// Both arguments must be above 0: a zero response divides by zero, and without damping the swing
// never dies down.
double springSettleSeconds(double response, double damping) {
    const double omega = 2 * std::numbers::pi / response;
    if (damping >= 1) {
        // This case has no simple closed form, so time advances in steps of 1 ms. The curve only
        // rises here, so the first time within 0.1 % of the target is also the point from which it
        // stays there.
        double t = 0;
        while (1 - springProgress(response, damping, t) > 0.001) t += 0.001;
        return t;
    }
    // The swing's envelope, e^(−ζωt) ÷ √(1 − ζ²), falls below 0.1 %.
    return std::log(1000 / std::sqrt(1 - damping * damping)) / (damping * omega);
}

namespace {

// These settle in ln(1000 ÷ 0.572) ÷ (0.82 × 13.96) ≈ 0.652 s, so the cards' animation lasts 652
// ms. The bars' pair below gives 886 ms.
constexpr double cardResponse = 0.45;
constexpr double cardDamping = 0.82;
constexpr double barResponse = 0.6;
constexpr double barDamping = 0.8;

// Easing functions take only the progress: one function per spring.
qreal cardCurve(qreal t) {
    // At the settle time the spring may still be up to 0.1 % off, so the end is pinned to exactly
    // 1. Before that, progress is scaled back to seconds, which keeps the spring's real pace only
    // if the animation lasts `cardsMilliseconds()`.
    if (t >= 1) return 1;
    return springProgress(cardResponse, cardDamping, t * springSettleSeconds(cardResponse, cardDamping));
}
qreal barCurve(qreal t) {
    if (t >= 1) return 1;
    return springProgress(barResponse, barDamping, t * springSettleSeconds(barResponse, barDamping));
}

QEasingCurve customCurve(QEasingCurve::EasingFunction function) {
    QEasingCurve curve;
    curve.setCustomType(function);
    return curve;
}

}  // namespace

QEasingCurve CardSprings::cards() { return customCurve(cardCurve); }
int CardSprings::cardsMilliseconds() {
    return static_cast<int>(std::lround(1000 * springSettleSeconds(cardResponse, cardDamping)));
}
QEasingCurve CardSprings::bars() { return customCurve(barCurve); }
int CardSprings::barsMilliseconds() {
    return static_cast<int>(std::lround(1000 * springSettleSeconds(barResponse, barDamping)));
}

// ---- the cards' content

std::vector<PollRow> pollRows(const AudienceOverlayModel::ShownPoll& poll) {
    std::int64_t total = 0;
    std::int64_t most = 0;
    for (const auto votes : poll.votes) {
        // Negative counts are taken as 0. `apply` sums the total for its text in the same way, so
        // the two must change together.
        total += std::max<std::int64_t>(0, votes);
        most = std::max(most, votes);
    }
    std::vector<PollRow> rows;
    rows.reserve(poll.options.size());
    for (std::size_t i = 0; i < poll.options.size(); ++i) {
        PollRow row;
        row.text = QString::fromStdString(poll.options[i]);
        row.count = i < poll.votes.size() ? std::max<std::int64_t>(0, poll.votes[i]) : 0;
        row.fraction = total > 0 ? static_cast<double>(row.count) / static_cast<double>(total) : 0;
        // Each share is rounded by itself, so the column need not add up to 100: votes 1, 1, 1
        // give 33 three times.
        row.percent = static_cast<std::int64_t>(std::round(row.fraction * 100));  // half away from zero
        row.leads = total > 0 && row.count == most && row.count > 0;
        rows.push_back(row);
    }
    return rows;
}

QString totalVotesText(std::int64_t total) {
    if (total == 1) return QStringLiteral("1 voto");
    return QStringLiteral("%1 votos").arg(total);
}

QString questionHeader(const QString& author) {
    return author.isEmpty() ? QStringLiteral("Pergunta da plateia") : author;
}

int fittingPixelSize(const QString& text, double width, int fullSize, double minimumFactor, int maxLines,
                     const QFont& font) {
    // Rounding up keeps the smallest size from falling below the allowed factor: 0.7 × 15 = 10.5
    // gives 11.
    const int smallest = static_cast<int>(std::ceil(minimumFactor * std::max(1, fullSize)));
    return largestFittingPixelSize(text, width, font, smallest, fullSize, maxLines);
}

// ---- PollRowsModel

int PollRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, meaning a row asked for its children, has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PollRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const PollRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case TextRole: return row.text;
    case CountRole: return QVariant::fromValue<qint64>(row.count);
    case FractionRole: return row.fraction;
    case PercentTextRole: return QStringLiteral("%1%").arg(row.percent);
    case LeadsRole: return row.leads;
    default: return {};
    }
}

QHash<int, QByteArray> PollRowsModel::roleNames() const {
    return {{TextRole, "optionText"},
            {CountRole, "count"},
            {FractionRole, "fraction"},
            {PercentTextRole, "percentText"},
            {LeadsRole, "leads"}};
}

void PollRowsModel::setRows(std::vector<PollRow> rows) {
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(rows.size());
    // Rows are added and removed only at the end, because a row's position is its identity. Going
    // from 5 rows to 3 removes rows 3 to 4 (both bounds inclusive), then compares the first 3. The
    // begin and end calls must enclose each change of `rows_`, or attached views lose track of the
    // row count.
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        rows_.resize(static_cast<std::size_t>(after));
        endRemoveRows();
    }
    const int common = std::min(before, after);
    for (int i = 0; i < common; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (rows_[k] == rows[k]) continue;
        rows_[k] = rows[k];
        Q_EMIT dataChanged(index(i), index(i));
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_.insert(rows_.end(), rows.begin() + before, rows.end());
        endInsertRows();
    }
}

// ---- QuestionSlot

void QuestionSlot::set(const AudienceOverlayModel::ShownQuestion& question) {
    const QString id = QString::fromStdString(question.id);
    const QString text = QString::fromStdString(question.text);
    const QString header = questionHeader(QString::fromStdString(question.author));
    if (id == id_ && text == text_ && header == header_) return;
    id_ = id;
    text_ = text;
    header_ = header;
    Q_EMIT changed();
}

// Only the flag changes; the words stay, so a banner on its way out can still show them.
void QuestionSlot::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    Q_EMIT changed();
}

// ---- AudienceOverlayViewModel

AudienceOverlayViewModel::AudienceOverlayViewModel(bool animate, QObject* parent)
    : QObject(parent), animate_(animate), rows_(this) {
    // The slots are members as well as children. They are destroyed before the QObject base and
    // detach themselves then, so the parent does not delete them a second time.
    slots_[0].setParent(this);
    slots_[1].setParent(this);
}

void AudienceOverlayViewModel::apply(const AudienceOverlayModel& model, bool animated) {
    // The views read whether to animate before they see what changed.
    if (animated != animated_) {
        animated_ = animated;
        Q_EMIT animatedChanged();
    }
    // Vote counts arrive often: the views re-read the cards only when one of them changed.
    const auto before = std::tie(showQR_, url_, hasQRPicture_, pollQuestion_, totalText_, showPoll_, hasQuestion_);
    // `before` holds references and so reads the new values at the end, while `previous` is the
    // copy of the old ones. A new property announced by `changed` belongs in both lists, or its
    // change alone goes unreported.
    const auto previous = std::make_tuple(showQR_, url_, hasQRPicture_, pollQuestion_, totalText_, showPoll_, hasQuestion_);

    showQR_ = model.showQR;
    const QString url = QString::fromStdString(model.url);
    // An address whose picture could be made is not tried again until it changes; a failed one is
    // retried on every call.
    if (url != url_ || !hasQRPicture_) {
        url_ = url;
        hasQRPicture_ = !model.url.empty() && makeQRImage(url_).has_value();
    }

    // A poll that goes away keeps its last content on the leaving card.
    if (model.poll) {
        pollQuestion_ = QString::fromStdString(model.poll->question);
        std::int64_t total = 0;
        for (const auto v : model.poll->votes) total += std::max<std::int64_t>(0, v);
        totalText_ = totalVotesText(total);
        // The namespace is needed because the class's own `pollRows()` hides the free function.
        rows_.setRows(brindlecue::pollRows(*model.poll));
    }
    showPoll_ = model.showPoll && model.poll.has_value();

    // A question with a new id takes the other slot, so the one it replaces leaves as it was.
    hasQuestion_ = model.question.has_value();
    // The reference stays with the old slot when `current_` flips. If slot 0 shows question A and
    // B arrives, slot 0 is hidden with A's words and slot 1 receives B. The same id while shown is
    // edited in place.
    QuestionSlot& current = slots_[current_];
    if (model.question) {
        if (current.shown() && current.questionId() == QString::fromStdString(model.question->id)) {
            current.set(*model.question);
        } else {
            current.setShown(false);
            current_ = 1 - current_;
            // The content goes in before the slot is shown, so the banner does not enter with its
            // previous words.
            slots_[current_].set(*model.question);
            slots_[current_].setShown(true);
        }
    } else {
        current.setShown(false);
    }
    if (before != previous) Q_EMIT changed();
}

int AudienceOverlayViewModel::fitPixelSize(const QString& text, double width, int fullSize, double minimumFactor,
                                           int maxLines, const QString& family, int weight) const {
    QFont font(family);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return fittingPixelSize(text, width, fullSize, minimumFactor, maxLines, font);
}

// ---- AudienceOverlayPanel

AudienceOverlayPanel::Options AudienceOverlayPanel::desktopOptions() {
    Options o;
    // The function itself is stored, not its result, so every `show` asks for the screen anew.
    o.screen = screenUnderMouse;
    return o;
}

AudienceOverlayPanel::AudienceOverlayPanel(Options options)
    : options_(std::move(options)), viewModel_(options_.animate) {}

// The view holds a plain pointer to `viewModel_`, so the window and its view must go first.
AudienceOverlayPanel::~AudienceOverlayPanel() {
    if (window_) window_->hide();
    view_ = nullptr;
    window_.reset();
}

void AudienceOverlayPanel::show(const AudienceOverlayModel& model) {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    const QRect frame = screen->geometry();
    if (!window_) {
        // AudienceOverlay calls `show` before it applies its change, so this is still the idle
        // state. The view starts from it, and the `changed` call that follows can animate the
        // first card's entrance.
        viewModel_.apply(model, false);
        window_ = makeOverlayPanel(screen, frame, OverlayLevel::panel, false);
        window_->setObjectName(QStringLiteral("audienceOverlay"));
        view_ = makeOverlayView(QStringLiteral("AudienceOverlayView"),
                                {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&viewModel_)}},
                                window_->contentItem());
        if (!view_) {
            // Without a view the window is dropped too, so `exists()` stays false and the next
            // `show` tries again.
            window_.reset();
            return;
        }
        keepShapedToMarkedItems(*window_);
    }
    if (window_->screen() != screen) window_->setScreen(screen);
    if (window_->geometry() != frame) window_->setGeometry(frame);
    view_->setSize(frame.size());
    orderFront(*window_);
}

void AudienceOverlayPanel::orderOut() {
    if (window_) window_->hide();
}

// This also works without a window: the view model stays current for a view created later.
void AudienceOverlayPanel::changed(const AudienceOverlayModel& model, bool animated) {
    viewModel_.apply(model, animated);
}

}  // namespace brindlecue
