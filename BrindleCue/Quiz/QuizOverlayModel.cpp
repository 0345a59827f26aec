/*
 * Holds the quiz state that the views bind to and derives their texts, rows and fractions from it
 * on each read. Each kind of update writes only some of the fields, so the question set by one
 * update is still there for the reveal that follows. Two signals divide the work: one follows
 * updates and hiding, the other only the countdown, which also moves between updates.
 */
#include "BrindleCue/Quiz/QuizOverlayModel.hpp"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace brindlecue {

namespace {

// Fourteen names in rows of five make rows of 5, 5 and 4.
constexpr qsizetype recentKept = 14;
constexpr qsizetype chipsPerRow = 5;

QString text(const std::string& value) { return QString::fromStdString(value); }
QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

// Rounding keeps a product that lands just under a whole millisecond from losing one.
QuizOverlayModel::QuizOverlayModel(const tetherkit::Clock& clock, double confettiSeconds, QObject* parent)
    : QObject(parent),
      clock_(clock),
      confettiMilliseconds_(static_cast<int>(std::lround(confettiSeconds * 1000))),
      startedAt_(clock.now()) {}

// Picks the branch by the variant's type at compile time. There is no final else, so a new kind of
// update without a branch would still compile and change no field here.
void QuizOverlayModel::apply(const QuizOverlayUpdate& update, const std::string& url) {
    std::visit(
        [&](const auto& u) {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, QuizOverlayUpdate::ShowLobby>) {
                phase_ = Phase::lobby;
                title_ = text(u.title);
                players_ = 0;
                recent_.clear();
                url_ = text(url);
                top_.clear();
                // Without a question the countdown falls to 0 and the card list is empty.
                ask_.reset();
            } else if constexpr (std::is_same_v<T, QuizOverlayUpdate::ShowQuestion>) {
                phase_ = Phase::question;
                ask_ = u.ask;
                startedAt_ = u.startedAt;
                answered_ = 0;
                players_ = u.players;
                // `cards` reads a missing count as 0, so the bars stay empty until the reveal
                // brings the counts.
                counts_.clear();
                url_ = text(url);
            } else if constexpr (std::is_same_v<T, QuizOverlayUpdate::ShowReveal>) {
                // `ask_` is left alone: the reveal still needs its options, its correct index and
                // its id.
                phase_ = Phase::reveal;
                counts_ = u.counts;
                top_ = u.top;
                answered_ = u.answered;
            } else if constexpr (std::is_same_v<T, QuizOverlayUpdate::ShowPodium>) {
                phase_ = Phase::podium;
                // The minimum keeps the end iterator inside a list shorter than three; two entries
                // are both copied.
                top_.assign(u.top.begin(), u.top.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, u.top.size())));
                confetti_ += 1;
            } else if constexpr (std::is_same_v<T, QuizOverlayUpdate::AddPlayer>) {
                players_ = u.players;
                recent_.append(text(u.name));
                // Drops from the front, so the oldest name goes first: with 15 names, `mid(1)`
                // keeps the last 14.
                if (recent_.size() > recentKept) recent_ = recent_.mid(recent_.size() - recentKept);
            } else if constexpr (std::is_same_v<T, QuizOverlayUpdate::SetAnswered>) {
                answered_ = u.answered;
            }
        },
        update.value);
    // Runs before `changed`, so views that read again on that signal already find the new
    // question's time.
    refreshCountdown();
    Q_EMIT changed();
}

void QuizOverlayModel::setIdle() {
    if (phase_ == Phase::idle) return;
    phase_ = Phase::idle;
    Q_EMIT changed();
}

void QuizOverlayModel::refreshCountdown() {
    double left = 0;
    if (ask_) {
        // Measured from the start each time instead of counted down, so late or skipped calls add
        // no drift. With 20 seconds and 3.5 elapsed, 16.5 are left; after 25 elapsed the result is
        // held at 0.
        const double elapsed = std::chrono::duration<double>(clock_.now() - startedAt_).count();
        left = std::max(0.0, static_cast<double>(ask_->seconds) - elapsed);
    }
    // Once the time has run out the value stays 0, and further calls emit nothing.
    if (left == remaining_) return;
    remaining_ = left;
    Q_EMIT tick();
}

QString QuizOverlayModel::phase() const {
    // The enum's numeric value is the index, so the texts must stand in the order of the
    // enumerators.
    return text(std::string(tetherkit::RawValues<Phase>::texts[static_cast<std::size_t>(phase_)]));
}

QString QuizOverlayModel::shownTitle() const { return title_.isEmpty() ? QStringLiteral("Quiz ao vivo") : title_; }

QString QuizOverlayModel::qrSource() const {
    if (url_.isEmpty()) return {};
    // Encoding the slashes, colons and question marks keeps the whole address one piece of the
    // image id.
    return QStringLiteral("image://qr/") + QString::fromLatin1(QUrl::toPercentEncoding(url_));
}

QVariantList QuizOverlayModel::chipRows() const {
    QVariantList rows;
    for (qsizetype i = 0; i < recent_.size(); i += chipsPerRow) rows.append(QVariant(recent_.mid(i, chipsPerRow)));
    return rows;
}

QStringList QuizOverlayModel::questionKeys() const {
    if (!ask_ || (phase_ != Phase::question && phase_ != Phase::reveal)) return {};
    return {text(ask_->id)};
}

QString QuizOverlayModel::counterText() const {
    if (!ask_) return {};
    return QStringLiteral("Pergunta %1 de %2").arg(number(ask_->index), number(ask_->count)).toUpper();
}

QString QuizOverlayModel::questionText() const { return ask_ ? text(ask_->text) : QString(); }

QVariantList QuizOverlayModel::cards() const {
    QVariantList out;
    if (!ask_) return out;
    std::int64_t total = 0;
    for (auto c : counts_) total += c;
    // At least 1, so that no answers gives fractions of 0 instead of a division by zero. Counts of
    // 3 and 1 give 0.75 and 0.25.
    total = std::max<std::int64_t>(total, 1);
    for (std::size_t i = 0; i < ask_->options.size(); ++i) {
        const std::int64_t count = i < counts_.size() ? counts_[i] : 0;
        QVariantMap card;
        card.insert(QStringLiteral("text"), text(ask_->options[i]));
        card.insert(QStringLiteral("count"), number(count));
        card.insert(QStringLiteral("fraction"), std::max(0.0, static_cast<double>(count) / static_cast<double>(total)));
        card.insert(QStringLiteral("correct"), static_cast<std::int64_t>(i) == ask_->correct);
        out.append(card);
    }
    return out;
}

QString QuizOverlayModel::answeredText() const { return QStringLiteral("%1 respostas").arg(number(answered_)); }

QString QuizOverlayModel::footerText() const {
    return QStringLiteral("%1 de %2 responderam").arg(number(answered_), number(players_));
}

QVariantList QuizOverlayModel::leaders() const {
    QVariantList out;
    for (std::size_t i = 0; i < top_.size(); ++i) {
        QVariantMap row;
        // Places follow the list position, so equal scores still get different places.
        row.insert(QStringLiteral("place"), number(static_cast<std::int64_t>(i + 1)));
        row.insert(QStringLiteral("name"), text(top_[i].name));
        row.insert(QStringLiteral("score"), number(top_[i].score));
        out.append(row);
    }
    return out;
}

QVariantList QuizOverlayModel::podiumColumns() const {
    static constexpr int places[] = {2, 1, 3};
    // Indexed by place, so slot 0 is only padding.
    static constexpr int heights[] = {0, 420, 300, 220};
    QVariantList out;
    for (int place : places) {
        const auto index = static_cast<std::size_t>(place - 1);
        // A missing place still gets its column, with placeholder texts, so there are three
        // columns even for one player.
        const bool present = index < top_.size();
        QVariantMap column;
        column.insert(QStringLiteral("place"), place);
        column.insert(QStringLiteral("name"), present ? text(top_[index].name) : QStringLiteral("—"));
        column.insert(QStringLiteral("points"),
                      present ? QStringLiteral("%1 pontos").arg(number(top_[index].score)) : QStringLiteral(" "));
        column.insert(QStringLiteral("present"), present);
        column.insert(QStringLiteral("height"), heights[place]);
        out.append(column);
    }
    return out;
}

QVariantList QuizOverlayModel::confettiKeys() const {
    if (phase_ != Phase::podium) return {};
    return {confetti_};
}

// Rounds up: 0.2 seconds left still reads 1, and 0 appears only when the time is over.
QString QuizOverlayModel::countdownText() const { return number(static_cast<std::int64_t>(std::ceil(remaining_))); }

double QuizOverlayModel::countdownFraction() const {
    const double seconds = ask_ ? static_cast<double>(ask_->seconds) : 0;
    // The floor of 1 avoids dividing by zero without a question.
    return remaining_ / std::max(seconds, 1.0);
}

bool QuizOverlayModel::countdownUrgent() const { return remaining_ <= 5; }

}  // namespace brindlecue
