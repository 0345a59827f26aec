// Captions: the panel's size and place, long texts cut at their start, plain text in the view,
// and the panel hiding on an empty text or 6 seconds after the last one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "BrindleCue/Screen/CaptionOverlay.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {
namespace {

// Checks the caption overlay at two levels. The rules tests call static functions in the order the
// overlay needs them: the screen height gives a font, the font and a width cut the text, and the
// cut text sizes the panel. The fixture tests drive a real overlay through show() on a hand-moved
// clock, with fades of zero length, so a window appears or goes before the next line runs.
QString longText() {
    QString text;
    for (int i = 1; i <= 120; ++i) text += QStringLiteral("palavra%1 ").arg(i);
    return text + QStringLiteral("fim");
}

TEST(CaptionRules, FontAndPanel) {
    EXPECT_EQ(CaptionOverlay::captionFont(1080).pixelSize(), 39);
    EXPECT_EQ(CaptionOverlay::captionFont(500).pixelSize(), 26);
    const QFont font = CaptionOverlay::captionFont(1080);
    const QRectF panel = CaptionOverlay::panelFrame(QRect(0, 0, 1920, 1080), font, QStringLiteral("Olá"));
    // A three-letter text still gets a panel of 0.3 of the screen width, 0.3 * 1920 = 576, and its
    // bottom edge stays 0.06 * 1080 = 64.8 above the screen's.
    EXPECT_DOUBLE_EQ(panel.width(), 576);
    EXPECT_DOUBLE_EQ(panel.center().x(), 960);
    EXPECT_NEAR(panel.bottom(), 1080 - 64.8, 1e-9);
    // A long text: about the widest panel (its lines' own width plus the margins), two lines'
    // height at most.
    const QString cut = CaptionOverlay::headTruncated(longText(), font, 0.78 * 1920 - 48);
    // The text was cut to 0.78 * 1920 - 48 = 1449.6 pixels, and the panel adds its margins back,
    // so it must end between 1344 and 1497.6 wide.
    const QRectF wide = CaptionOverlay::panelFrame(QRect(0, 0, 1920, 1080), font, cut);
    EXPECT_LE(wide.width(), 0.78 * 1920);
    EXPECT_GT(wide.width(), 0.7 * 1920);
    EXPECT_LE(wide.height(), 2.6 * 39 + 30);
    // On a second screen, within it.
    const QRectF second = CaptionOverlay::panelFrame(QRect(1920, 0, 1280, 800), font, QStringLiteral("Olá"));
    EXPECT_DOUBLE_EQ(second.center().x(), 1920 + 640);
}

TEST(CaptionRules, ALongTextLosesItsBeginning) {
    const QFont font = CaptionOverlay::captionFont(1080);
    const double width = 0.78 * 1920 - 48;
    const QString text = longText();
    const QString cut = CaptionOverlay::headTruncated(text, font, width);
    ASSERT_TRUE(cut.startsWith(QChar(0x2026)));
    // Dropping the ellipsis must leave an exact tail of the input.
    EXPECT_TRUE(text.endsWith(cut.mid(1)));
    EXPECT_EQ(CaptionOverlay::measure(cut, font, width).lines, 2);
    // The longest end that fits: one character more does not.
    const QString longer = QString(QChar(0x2026)) + text.right(cut.size());
    // The cut holds an ellipsis and n characters, so its size is n + 1, and taking that many from
    // the right adds just one character to the tail.
    EXPECT_GT(CaptionOverlay::measure(longer, font, width).lines, 2);
    // A short text is left alone.
    EXPECT_EQ(CaptionOverlay::headTruncated(QStringLiteral("Bom dia"), font, width), QStringLiteral("Bom dia"));
}

struct CaptionFixture : ::testing::Test {
    // The timers refer to the clock, so the clock has to be declared first.
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    QScreen* screen = QGuiApplication::primaryScreen();
    std::unique_ptr<CaptionOverlay> captions;

    void SetUp() override {
        setCompositorRunningForTesting(true);
        CaptionOverlay::Options o;
        o.screen = [this] { return screen; };
        o.fadeInSeconds = o.fadeOutSeconds = 0;
        captions = std::make_unique<CaptionOverlay>(timers, o);
    }
    void TearDown() override {
        // The overlay goes while the timers and the compositor override it was made with are still
        // in place.
        captions.reset();
        setCompositorRunningForTesting(std::nullopt);
    }
    QQuickItem* textItem() {
        // Null when no caption is on screen, so callers assert on it before reading properties.
        return captions->window() ? captions->window()->contentItem()->findChild<QQuickItem*>("captionText") : nullptr;
    }
};

TEST_F(CaptionFixture, ShowsThePhonesTextAsPlainText) {
    captions->show("  <b>Olá</b> <img src=\"http://example.invalid/x.png\">\n");
    ASSERT_NE(captions->window(), nullptr);
    QQuickItem* text = textItem();
    ASSERT_NE(text, nullptr);
    // Outer blanks and the newline are trimmed, but the tags stay as typed characters.
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("<b>Olá</b> <img src=\"http://example.invalid/x.png\">"));
    EXPECT_EQ(text->property("textFormat").toInt(), 0);  // Text.PlainText
    const QRectF expected = CaptionOverlay::panelFrame(screen->geometry(), captions->font(), captions->shownText());
    EXPECT_EQ(captions->window()->geometry(), expected.toAlignedRect());
    EXPECT_TRUE(captions->window()->flags().testFlag(Qt::WindowTransparentForInput));

    captions->show(longText().toStdString());
    EXPECT_TRUE(captions->shownText().startsWith(QChar(0x2026)));
    // The item found after the first show() is read again here, so a second caption has to update
    // the open window and not build a new one.
    EXPECT_EQ(text->property("text").toString(), captions->shownText());
}

TEST_F(CaptionFixture, HiddenByABlankTextAndSixSecondsAfterTheLast) {
    captions->show("um");
    // Blanks, tabs and newlines alone count as an empty text.
    captions->show(" \n\t ");
    EXPECT_EQ(captions->window(), nullptr);

    captions->show("um");
    timers.advance(std::chrono::seconds(5));
    captions->show("dois");  // restarts the wait
    timers.advance(std::chrono::seconds(5));
    // This is t = 10, past the 6 seconds of the caption shown at t = 0 but only 5 after "dois".
    EXPECT_NE(captions->window(), nullptr);
    // Reaches t = 11.001, just over 6 seconds after "dois" at t = 5.
    timers.advance(std::chrono::milliseconds(1001));
    EXPECT_EQ(captions->window(), nullptr);
    EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace brindlecue
