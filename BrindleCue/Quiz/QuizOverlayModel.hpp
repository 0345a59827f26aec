#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Quiz/QuizOverlayPort.hpp"
#include "TetherKit/Protocol/QuizStatus.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// What the room sees of the quiz: the lobby, the question with its countdown and counts, the
/// reveal with the top 5, the podium. The game's updates set it; the views only read it, and
/// every text the views show (counters, labels, places) is made here. GUI thread.
class QuizOverlayModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QString qrSource READ qrSource NOTIFY changed)
    Q_PROPERTY(int players READ players NOTIFY changed)
    Q_PROPERTY(QString playersWord READ playersWord NOTIFY changed)
    Q_PROPERTY(QStringList recent READ recent NOTIFY changed)
    Q_PROPERTY(QVariantList chipRows READ chipRows NOTIFY changed)
    Q_PROPERTY(bool hasQuestion READ hasQuestion NOTIFY changed)
    Q_PROPERTY(QStringList questionKeys READ questionKeys NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(QString questionText READ questionText NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(int answered READ answered NOTIFY changed)
    Q_PROPERTY(QString answeredText READ answeredText NOTIFY changed)
    Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
    Q_PROPERTY(QVariantList leaders READ leaders NOTIFY changed)
    Q_PROPERTY(QVariantList podiumColumns READ podiumColumns NOTIFY changed)
    Q_PROPERTY(int confetti READ confetti NOTIFY changed)
    Q_PROPERTY(QVariantList confettiKeys READ confettiKeys NOTIFY changed)
    Q_PROPERTY(int confettiMilliseconds READ confettiMilliseconds CONSTANT)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY tick)
    Q_PROPERTY(double countdownFraction READ countdownFraction NOTIFY tick)
    Q_PROPERTY(bool countdownUrgent READ countdownUrgent NOTIFY tick)

public:
    using Phase = tetherkit::QuizStatus::Phase;

    /// `confettiSeconds`: how long each burst emits.
    explicit QuizOverlayModel(const tetherkit::Clock& clock, double confettiSeconds = 2.8, QObject* parent = nullptr);

    /// Applies one of the game's updates; `url` is the audience address at this moment, used
    /// by the lobby and the question.
    void apply(const QuizOverlayUpdate& update, const std::string& url);
    /// The overlay was hidden: nothing shows, the other values stay.
    void setIdle();
    /// Recomputes the countdown from the clock (the views call it 20 times a second).
    Q_INVOKABLE void refreshCountdown();

    Phase phaseValue() const { return phase_; }
    QString phase() const;
    QString title() const { return title_; }
    QString shownTitle() const;
    QString url() const { return url_; }
    /// The "qr" image of the address, or "" without an address.
    QString qrSource() const;
    int players() const { return static_cast<int>(players_); }
    QString playersWord() const { return players_ == 1 ? QStringLiteral("jogador") : QStringLiteral("jogadores"); }
    QStringList recent() const { return recent_; }
    /// `recent` in rows of five.
    QVariantList chipRows() const;
    bool hasQuestion() const { return ask_.has_value(); }
    /// The question's id while a question is shown (question and reveal), else nothing: a
    /// view is made per key, so each question gets a new one and its reveal keeps it.
    QStringList questionKeys() const;
    QString counterText() const;
    QString questionText() const;
    /// One entry per option: "text", "count" (text), "fraction" of the bar, "correct".
    QVariantList cards() const;
    int answered() const { return static_cast<int>(answered_); }
    QString answeredText() const;
    QString footerText() const;
    /// The top list at the reveal: "place", "name", "score" (texts).
    QVariantList leaders() const;
    /// The podium's three columns from left to right (places 2, 1, 3): "place", "name",
    /// "points", "present", "height" (design points).
    QVariantList podiumColumns() const;
    int confetti() const { return confetti_; }
    /// The burst on screen: one key while the podium shows, changing with every burst.
    QVariantList confettiKeys() const;
    int confettiMilliseconds() const { return confettiMilliseconds_; }
    QString countdownText() const;
    double countdownFraction() const;
    bool countdownUrgent() const;

    const std::optional<tetherkit::QuizAsk>& ask() const { return ask_; }
    const std::vector<std::int64_t>& counts() const { return counts_; }
    const std::vector<tetherkit::QuizEntry>& top() const { return top_; }
    tetherkit::Clock::TimePoint startedAt() const { return startedAt_; }
    /// Seconds left of the question, at least 0, as last refreshed.
    double remaining() const { return remaining_; }

Q_SIGNALS:
    void changed();
    void tick();

private:
    const tetherkit::Clock& clock_;
    int confettiMilliseconds_;
    Phase phase_ = Phase::idle;
    QString title_;
    QString url_;
    std::int64_t players_ = 0;
    QStringList recent_;
    std::optional<tetherkit::QuizAsk> ask_;
    tetherkit::Clock::TimePoint startedAt_;
    std::int64_t answered_ = 0;
    std::vector<std::int64_t> counts_;
    std::vector<tetherkit::QuizEntry> top_;
    int confetti_ = 0;
    double remaining_ = 0;
};

}  // namespace brindlecue
