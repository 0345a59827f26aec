// The confetti drawn: on a private Xvfb with Qt Quick's OpenGL scene graph (Mesa's software
// rasteriser), where particles render. Pieces appear in the band above the podium once the
// podium shows, and none before.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>

#include <cstdlib>
#include <memory>

#include "BrindleCue/Quiz/AudienceQuiz.hpp"
#include "BrindleCue/Quiz/QuizOverlay.hpp"
#include "Support/SpinUntil.hpp"
#include "Support/XvfbQtEnvironment.hpp"

namespace brindlecue {
namespace {

// The OpenGL scene graph (in software), which draws particles.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::XvfbQtEnvironment<>([] {
    unsetenv("QT_QUICK_BACKEND");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}));

/// Pixels of the band above the podium in one of the confetti's saturated colours.
int confettiPixels(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int found = 0;
    for (int y = 0; y < image.height() / 6; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > 120 && c.value() > 120) ++found;
        }
    return found;
}

TEST(QuizConfettiOnX11, PiecesFallOnlyOverThePodium) {
    tetherkit::ManualClock clock;
    ManualMainTimers timers(clock);
    QuizOverlay::Options options;
    options.screen = [] { return QGuiApplication::primaryScreen(); };
    options.fadeInSeconds = 0;
    options.fadeOutSeconds = 0;
    QuizOverlay overlay(clock, [] { return std::string(); }, options);
    AudienceQuiz quiz(clock, timers, overlay);

    quiz.handleCommand(tetherkit::QuizCommand::Open{"Quiz"});
    QQuickWindow* window = overlay.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return window->isExposed(); }));
    if (window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL)
        GTEST_SKIP() << "no OpenGL scene graph on this X server: particles are not drawn";

    // The lobby draws nothing saturated in the top band.
    QImage lobby;
    ASSERT_TRUE(testing::spinUntil([&] {
        lobby = window->grabWindow();
        return !lobby.isNull();
    }));
    EXPECT_EQ(confettiPixels(lobby), 0);

    quiz.handleCommand(tetherkit::QuizCommand::Podium{});
    int seen = 0;
    ASSERT_TRUE(testing::spinUntil([&] {
        const QImage shot = window->grabWindow();
        seen = confettiPixels(shot);
        return seen > 50;
    })) << seen;

    quiz.handleCommand(tetherkit::QuizCommand::Close{});
}

}  // namespace
}  // namespace brindlecue
