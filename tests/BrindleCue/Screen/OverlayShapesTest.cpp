// The drawing items of the audience and quiz cards: the blur behind the shadows, the card frame
// with its body, border and shadows, and numbers whose digits keep still.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

#include "BrindleCue/Screen/OverlayShapes.hpp"

namespace brindlecue {
namespace {

TEST(BoxBlur, SpreadsAShapeWithoutLosingItsInk) {
    QImage square(80, 80, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter(&square).fillRect(QRect(30, 30, 20, 20), Qt::black);
    const long ink = 20L * 20 * 255;
    for (int r : {1, 3, 5}) {
        SCOPED_TRACE(r);
        const QImage blurred = boxBlurred(square, r);
        long total = 0;
        int left = 80;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const int a = qAlpha(blurred.pixel(x, y));
                total += a;
                if (a > 0) left = std::min(left, x);
            }
        // Three passes of radius r reach 3 r pixels beyond the edge at most.
        EXPECT_GE(left, 30 - 3 * r);
        EXPECT_LT(left, 30);
        EXPECT_NEAR(static_cast<double>(total), static_cast<double>(ink), 0.03 * ink);
        if (3 * r < 10) {
            EXPECT_EQ(qAlpha(blurred.pixel(40, 40)), 255);  // beyond the reach the middle stays full
        }
        EXPECT_LT(qAlpha(blurred.pixel(30, 40)), 255);  // the edge softens
    }
    EXPECT_EQ(boxBlurred(square, 0).pixel(30, 30), square.pixel(30, 30));
}

TEST(GlassFrame, DarkBodyGradientBorderAndShadowsBelow) {
    GlassFrameItem frame;
    frame.setU(1);
    frame.setCorner(32);
    frame.setMargin(60);
    frame.setSize(QSizeF(520, 420));  // a 400 × 300 card
    QImage image(520, 420, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    frame.paint(&painter);
    painter.end();

    // The body: ink at 0.92 over a faint glow, nearly opaque and dark.
    const QColor body = image.pixelColor(260, 210);
    EXPECT_GT(body.alpha(), 230);
    EXPECT_LT(body.red(), 40);
    EXPECT_LT(body.green(), 40);
    // The border: violet at the top-left, pink at the bottom-right, on the edge's inner side.
    const QColor topLeft = image.pixelColor(60 + 40, 61);
    const QColor bottomRight = image.pixelColor(460 - 40, 358);
    EXPECT_GT(topLeft.blue(), topLeft.red());
    EXPECT_GT(bottomRight.red(), bottomRight.blue());
    // Shadows fall below the card more than above it, and fade out before the margin ends.
    const int below = image.pixelColor(260, 360 + 14).alpha();
    const int above = image.pixelColor(260, 60 - 14).alpha();
    EXPECT_GT(below, 0);
    EXPECT_GT(below, above);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

TEST(EvenDigitsText, EveryDigitTakesTheWidestDigitsPlace) {
    QFont font(QStringLiteral("Comfortaa"));
    font.setPixelSize(52);
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    // The font's own digits differ ("1" is narrow), so plain text would jump as numbers change.
    ASSERT_NE(metrics.horizontalAdvance(QStringLiteral("11%")), metrics.horizontalAdvance(QStringLiteral("80%")));
    for (const QString& text : {QStringLiteral("11%"), QStringLiteral("80%"), QStringLiteral("47%")})
        EXPECT_DOUBLE_EQ(EvenDigitsTextItem::evenWidth(text, font), EvenDigitsTextItem::evenWidth(QStringLiteral("00%"), font))
            << text.toStdString();
    EvenDigitsTextItem item;
    item.setFamily(QStringLiteral("Comfortaa"));
    item.setPixelSize(52);
    item.setWeight(QFont::Bold);
    item.setText(QStringLiteral("(7)"));
    EXPECT_DOUBLE_EQ(item.implicitWidth(), std::ceil(EvenDigitsTextItem::evenWidth(QStringLiteral("(7)"), font)));
    EXPECT_DOUBLE_EQ(item.baselineOffset(), metrics.ascent());
}

}  // namespace
}  // namespace brindlecue
