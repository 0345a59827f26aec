#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "BrindleCue/Quiz/QuizOverlayModel.hpp"
#include "BrindleCue/Quiz/QuizOverlayPort.hpp"
#include "TetherKit/Support/Clock.hpp"

class QPropertyAnimation;
class QQuickItem;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// The quiz over the presentation: one full-screen, click-through panel on the screen under the
/// pointer, made at the first update and kept, fading in when the game shows something and out
/// when it closes. GUI thread only.
class QuizOverlay final : public QuizOverlayPort {
public:
    struct Options {
        /// Where a hidden overlay appears; none: no panel is made (the model still follows).
        std::function<QScreen*()> screen;
        double fadeInSeconds = 0.25;
        double fadeOutSeconds = 0.3;
        /// How long each burst of confetti emits.
        double confettiSeconds = 2.8;
    };
    /// The screen under the pointer and the usual durations.
    static Options desktopOptions();

    /// `audienceAddress` gives the audience page's address at the moment of an update.
    QuizOverlay(const tetherkit::Clock& clock, std::function<std::string()> audienceAddress, Options options);
    ~QuizOverlay() override;

    void animate(const QuizOverlayUpdate& update) override;
    void apply(const QuizOverlayUpdate& update) override;
    void hide() override;

    QuizOverlayModel& model() { return model_; }
    QQuickWindow* window() const { return window_.get(); }
    /// The root view inside the panel; null until the panel exists.
    QQuickItem* view() const { return view_; }
    /// Shown and not fading out.
    bool isVisible() const;

private:
    void show();
    void fade(double seconds, double target, std::function<void()> followUp);
    void orderOutIfIdle();

    std::function<std::string()> audienceAddress_;
    Options options_;
    QuizOverlayModel model_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* view_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
};

}  // namespace brindlecue
