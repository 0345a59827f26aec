#include "BrindleCue/Quiz/QuizOverlay.hpp"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "BrindleCue/Screen/OverlayEngine.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {

QuizOverlay::Options QuizOverlay::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    return o;
}

QuizOverlay::QuizOverlay(const tetherkit::Clock& clock, std::function<std::string()> audienceAddress, Options options)
    : audienceAddress_(std::move(audienceAddress)), options_(std::move(options)), model_(clock, options_.confettiSeconds) {}

QuizOverlay::~QuizOverlay() {
    if (fade_) fade_->stop();
    if (window_) window_->hide();
}

bool QuizOverlay::isVisible() const {
    // A panel still fading out after a close counts as hidden.
    return window_ && window_->isVisible() && model_.phaseValue() != QuizOverlayModel::Phase::idle;
}

void QuizOverlay::animate(const QuizOverlayUpdate& update) {
    const bool wasVisible = isVisible();
    if (!wasVisible) show();
    // The views animate their own changes (springs on the cards, the bars and the podium).
    model_.apply(update, audienceAddress_ ? audienceAddress_() : std::string());
    if (!wasVisible && window_) fade(options_.fadeInSeconds, 1.0, {});
}

void QuizOverlay::apply(const QuizOverlayUpdate& update) {
    model_.apply(update, audienceAddress_ ? audienceAddress_() : std::string());
}

void QuizOverlay::hide() {
    if (!window_) {
        model_.setIdle();
        return;
    }
    // The content goes at once while the panel fades.
    model_.setIdle();
    fade(options_.fadeOutSeconds, 0.0, [this] { orderOutIfIdle(); });
}

void QuizOverlay::orderOutIfIdle() {
    // An open during the fade keeps the panel.
    if (window_ && model_.phaseValue() == QuizOverlayModel::Phase::idle) window_->hide();
}

void QuizOverlay::show() {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    const QRect frame = screen->geometry();
    if (!window_) {
        window_ = makeOverlayPanel(screen, frame, OverlayLevel::panel, true);
        window_->setObjectName(QStringLiteral("quizOverlay"));
        view_ = makeOverlayView(QStringLiteral("QuizOverlayView"),
                                {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model_)}},
                                window_->contentItem());
        if (!view_) {
            window_.reset();
            return;
        }
    }
    if (window_->screen() != screen) window_->setScreen(screen);
    if (window_->geometry() != frame) window_->setGeometry(frame);
    orderFront(*window_);
}

void QuizOverlay::fade(double seconds, double target, std::function<void()> followUp) {
    // A new fade replaces the one running: a close followed at once by an open must end shown,
    // so the stopped fade-out neither finishes its opacity nor orders the panel out.
    if (fade_) {
        QPointer<QPropertyAnimation> old = fade_;
        fade_ = nullptr;
        old->stop();
    }
    fade_ = fadeWindow(*window_, seconds, target, std::move(followUp));
}

}  // namespace brindlecue
