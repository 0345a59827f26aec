// The phone's camera picture: its panel in each corner, the pictures it accepts, the slide to
// another corner and the watchdog that hides it when pictures stop.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <string>
#include <vector>

#include "AnnotationTestSupport.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/PhoneCameraWindow.hpp"

namespace brindlecue {
namespace {

// Checks the camera picture from its rules up to the live window. placement() turns a screen, an
// aspect ratio and a corner number into the panel's frame, and decodePicture() decides which bytes
// count as a picture. The fixture then feeds JPEG bytes to show(), which opens, moves or hides the
// window, while one manual clock drives both the window's sense of time and its timers. A test
// calls make() before show(), since the slide time differs between tests.
TEST(PhoneCameraRules, Placement) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        std::string name;
        QRect screen;
        double aspect;
        std::int64_t corner;
        QRectF expected;
    };
    // The width is 0.26 of the screen's, 0.26 * 1920 = 499.2, the height follows from the aspect,
    // 499.2 * 9 / 16 = 280.8, and 32 pixels stay free at the edges. The corner numbers fit two
    // questions: 0 and 2 are left and the rest right, while 2 and above are at the bottom and the
    // rest at the top. So 9 lands bottom right and -1 top right. An aspect of 0.1 is raised to
    // 0.3, which gives a height of 1664.
    const std::vector<Case> cases = {
        {"bottom right", screen, 16.0 / 9, 3, {1920 - 499.2 - 32, 1080 - 280.8 - 32, 499.2, 280.8}},
        {"top left", screen, 16.0 / 9, 0, {32, 32, 499.2, 280.8}},
        {"top right", screen, 16.0 / 9, 1, {1920 - 499.2 - 32, 32, 499.2, 280.8}},
        {"bottom left", screen, 16.0 / 9, 2, {32, 1080 - 280.8 - 32, 499.2, 280.8}},
        {"any other number is bottom right", screen, 16.0 / 9, 9, {1920 - 499.2 - 32, 1080 - 280.8 - 32, 499.2, 280.8}},
        {"a negative number is top right", screen, 16.0 / 9, -1, {1920 - 499.2 - 32, 32, 499.2, 280.8}},
        {"a very tall picture: width 0.3 of the height", screen, 0.1, 0, {32, 32, 499.2, 499.2 / 0.3}},
        {"on a second screen", QRect(1920, 0, 1280, 800), 4.0 / 3, 0, {1952, 32, 332.8, 249.6}},
    };
    for (const auto& c : cases) {
        const QRectF got = PhoneCameraWindow::placement(c.screen, c.aspect, c.corner);
        // Compared with a tolerance because products such as 0.26 * 1920 are not exact in binary.
        EXPECT_NEAR(got.x(), c.expected.x(), 1e-9) << c.name;
        EXPECT_NEAR(got.y(), c.expected.y(), 1e-9) << c.name;
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9) << c.name;
    }
}

tetherkit::Bytes bytesOf(const QByteArray& data) {
    // The length comes from the QByteArray and not from a terminator, so zero bytes inside a PNG
    // do not end the data early.
    return tetherkit::Bytes(reinterpret_cast<const std::byte*>(data.constData()),
                            reinterpret_cast<const std::byte*>(data.constData()) + data.size());
}

TEST(PhoneCameraRules, OnlyBoundedJPEGsAreShown) {
    // The colour arguments run blue, green, red, so 0, 0, 255 is pure red.
    const auto jpeg = annotationtest::flatJpeg(64, 48, 0, 0, 255);
    const auto picture = PhoneCameraWindow::decodePicture(jpeg.jpeg);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(64, 48));
    // JPEG is lossy, so the colour may be a few steps off.
    EXPECT_NEAR(picture->pixelColor(10, 10).red(), 255, 4);

    QImage png(16, 16, QImage::Format_RGB32);
    png.fill(Qt::green);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
    // A complete image that Qt itself can read is still refused, because it is not a JPEG.
    EXPECT_FALSE(PhoneCameraWindow::decodePicture(bytesOf(pngBytes)));
    EXPECT_FALSE(PhoneCameraWindow::decodePicture(bytesOf("not a picture")));
    EXPECT_FALSE(PhoneCameraWindow::decodePicture(annotationtest::flatJpeg(4097, 8, 0, 0, 0).jpeg));
    // 4096 pixels on a side is the largest size accepted, and 4097 above is already refused.
    EXPECT_TRUE(PhoneCameraWindow::decodePicture(annotationtest::flatJpeg(4096, 8, 0, 0, 0).jpeg));
    auto cut = jpeg.jpeg;
    cut.resize(cut.size() / 3);
    // The header is still there in the first third of the bytes, so a picture that merely begins
    // well must be refused too.
    EXPECT_FALSE(PhoneCameraWindow::decodePicture(cut));
}

struct CameraFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    // Built on the same clock the camera receives, so advancing the timers also moves the time the
    // camera reads.
    ManualMainTimers timers{clock};
    QScreen* screen = QGuiApplication::primaryScreen();
    std::unique_ptr<PhoneCameraWindow> camera;
    // 160 by 90 is 16:9, the aspect the tests pass to placement() for the expected frames.
    tetherkit::Bytes picture = annotationtest::flatJpeg(160, 90, 0, 0, 255).jpeg;

    void make(double moveSeconds) {
        PhoneCameraWindow::Options o;
        o.screen = [this] { return screen; };
        o.fadeSeconds = 0;
        o.moveSeconds = moveSeconds;
        camera = std::make_unique<PhoneCameraWindow>(clock, timers, o);
    }
    void SetUp() override { setCompositorRunningForTesting(true); }
    void TearDown() override {
        // The camera goes before the clock and timers it was given, and before the compositor
        // override is dropped.
        camera.reset();
        setCompositorRunningForTesting(std::nullopt);
    }
};

TEST_F(CameraFixture, TheFirstPictureOpensAtTheRememberedCornerAndSlidesToItsOwn) {
    make(10.0);
    camera->show(picture, 0);
    ASSERT_NE(camera->window(), nullptr);
    const QRect frame = screen->geometry();
    // A new camera starts out with corner 3, so that is where the window is made although the
    // picture asks for 0.
    const QRectF bottomRight = PhoneCameraWindow::placement(frame, 16.0 / 9, 3);
    const int m = PhoneCameraWindow::shadowMargin;
    // Made at the bottom right, moving (slowly here) to the top left.
    EXPECT_EQ(camera->window()->geometry(), bottomRight.toAlignedRect().adjusted(-m, -m, m, m));
    // The panel frame and the corner report the target at once, while the window's geometry lags
    // behind during the slide.
    EXPECT_EQ(camera->panelFrame(), PhoneCameraWindow::placement(frame, 16.0 / 9, 0));
    EXPECT_EQ(camera->corner(), 0);
    EXPECT_TRUE(camera->window()->flags().testFlag(Qt::WindowTransparentForInput));
}

TEST_F(CameraFixture, EachCornerAndTheLetterboxedPicture) {
    // Without a slide time the window is at its new corner as soon as show() returns.
    make(0);
    const QRect frame = screen->geometry();
    for (std::int64_t corner : {0, 1, 2, 3}) {
        camera->show(picture, corner);
        ASSERT_NE(camera->window(), nullptr);
        EXPECT_EQ(camera->panelFrame(), PhoneCameraWindow::placement(frame, 16.0 / 9, corner)) << corner;
        const int m = PhoneCameraWindow::shadowMargin;
        // The window is larger than the panel by the shadow margin on all four sides. The panel is
        // first rounded out to whole pixels, then widened.
        EXPECT_EQ(camera->window()->geometry(), camera->panelFrame().toAlignedRect().adjusted(-m, -m, m, m));
    }
    // A square picture in the 16:9 panel: red in the middle, black bars at the sides, rounded corners clear.
    camera->show(annotationtest::flatJpeg(90, 90, 0, 0, 255).jpeg, 3);
    const QImage image = camera->render();
    // The rendered image starts at the window's own corner, so the panel begins at the shadow
    // margin and not at its place on the screen.
    const QRectF panel(PhoneCameraWindow::shadowMargin, PhoneCameraWindow::shadowMargin, camera->panelFrame().width(),
                       camera->panelFrame().height());
    const QColor middle = image.pixelColor(panel.center().toPoint());
    EXPECT_GT(middle.red(), 240);
    EXPECT_LT(middle.green(), 20);
    // On a 1920 wide screen the square is 280.8 wide in a 499.2 panel, which leaves bars of 109.2,
    // so 12 pixels in is well within one. The bar must be opaque black, not a see-through gap.
    const QColor bar = image.pixelColor(QPoint(static_cast<int>(panel.left() + 12), static_cast<int>(panel.center().y())));
    EXPECT_EQ(bar.red() + bar.green() + bar.blue(), 0);
    EXPECT_EQ(bar.alpha(), 255);
    // Two pixels in from the panel's corner is still outside its rounding, where only the faint
    // shadow may be seen.
    EXPECT_LT(image.pixelColor(panel.topLeft().toPoint() + QPoint(2, 2)).alpha(), 128);
}

TEST_F(CameraFixture, HiddenByAnEmptyPictureOrWhenPicturesStop) {
    make(0);
    camera->show(picture, 3);
    ASSERT_NE(camera->window(), nullptr);
    camera->show({}, 3);
    EXPECT_EQ(camera->window(), nullptr);
    // Hiding also stops the watchdog, so no timer runs without a window.
    EXPECT_EQ(timers.pending(), 0u);

    camera->show(picture, 3);
    timers.advance(std::chrono::seconds(3));
    camera->show(picture, 3);                       // the last picture at t = 3
    // Unreadable bytes are not the same as no bytes: the empty picture above closed the window,
    // while these leave it open.
    camera->show(bytesOf("broken"), 3);              // ignored: it keeps nothing alive
    timers.advance(std::chrono::seconds(4));        // t = 7: exactly 4 s, still shown
    // Seven seconds after the first picture, so the window is still here only because the one at t
    // = 3 renewed the wait.
    EXPECT_NE(camera->window(), nullptr);
    timers.advance(std::chrono::seconds(1));        // t = 8: more than 4 s
    EXPECT_EQ(camera->window(), nullptr);
    EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace brindlecue
