/*
 * Draws QR codes, checks their pixels and reads them back with a decoder, then checks the cache in
 * front of the drawing. drawQRImage makes a new image from a text, QRImageCache keeps images by
 * text, and makeQRImage goes through one cache shared by the process. Texts that cannot be drawn
 * give an empty optional at each level.
 */
#include "BrindleCue/Host/QRImage.hpp"

#include <gtest/gtest.h>

#include "Support/QRDecode.hpp"

namespace brindlecue {
namespace {

class QRImageText : public ::testing::TestWithParam<QString> {};

TEST_P(QRImageText, DecodesBackToTheTextInWholeModules) {
    const QString text = GetParam();
    auto image = drawQRImage(text);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->format(), QImage::Format_Grayscale8);
    EXPECT_EQ(image->devicePixelRatio(), 1.0);
    ASSERT_EQ(image->width(), image->height());
    ASSERT_EQ(image->width() % qrModulePixels, 0);

    // A symbol of version v is 17 + 4v modules wide, inside the quiet zone on each side.
    const int modules = image->width() / qrModulePixels - 2 * qrQuietZoneModules;
    // Versions run from 1 to 40, so the width lies between 17 + 4 = 21 and 17 + 160 = 177 modules.
    EXPECT_GE(modules, 21);
    EXPECT_LE(modules, 177);
    EXPECT_EQ((modules - 17) % 4, 0);

    // Every module is one flat square: each pixel equals the top-left pixel of its module.
    for (int y = 0; y < image->height(); ++y) {
        const uchar* row = image->constScanLine(y);
        // Rounds y down to the first pixel row of its module: with modules of 4 pixels, row 6
        // would be compared with row 4.
        const uchar* moduleRow = image->constScanLine(y - y % qrModulePixels);
        for (int x = 0; x < image->width(); ++x) {
            ASSERT_EQ(row[x], moduleRow[x - x % qrModulePixels]) << x << "," << y;
            ASSERT_TRUE(row[x] == 0 || row[x] == 255);
        }
    }
    // The quiet zone is light.
    for (int x = 0; x < image->width(); ++x) {
        // Looks at the last pixel row of the top quiet zone, the one that touches the symbol.
        ASSERT_EQ(image->constScanLine(qrQuietZoneModules * qrModulePixels - 1)[x], 255);
    }

    // toStdString gives UTF-8, so the accented, Japanese and emoji text also checks the byte
    // encoding.
    EXPECT_EQ(test::decodeQR(*image), text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Texts, QRImageText,
                         ::testing::Values(QString("A"),
                                           QString("pocketsteer://pair?host=192.168.1.20&port=52814&code=493017"
                                                   "&name=Sala%20de%20Reuni%C3%B5es"),
                                           QString::fromUtf8("Olá ✓ 日本語 🎉"),
                                           QString(1200, QChar('x'))));

TEST(QRImage, NoImageForAnEmptyOrOversizedText) {
    EXPECT_FALSE(drawQRImage(QString()).has_value());
    EXPECT_FALSE(makeQRImage(QString()).has_value());
    // Level M holds at most 2331 bytes.
    EXPECT_TRUE(drawQRImage(QString(2331, QChar('x'))).has_value());
    // Each "x" is one byte, so this text is a single byte over the limit.
    EXPECT_FALSE(drawQRImage(QString(2332, QChar('x'))).has_value());

    QRImageCache cache;
    EXPECT_FALSE(cache.image(QString(4000, QChar('x'))).has_value());
    // A failed drawing leaves no entry behind, so it takes up none of the cache's places.
    EXPECT_EQ(cache.size(), 0u);
}

TEST(QRImage, CacheHoldsAtMostNineAndIsEmptiedByTheTenth) {
    QRImageCache cache;
    auto first = cache.image("text 1");
    ASSERT_TRUE(first.has_value());
    // Copies of a QImage share their data and their cacheKey, so an equal key proves that the
    // stored image came back.
    EXPECT_EQ(cache.image("text 1")->cacheKey(), first->cacheKey()) << "a cached text is not drawn again";

    for (int i = 2; i <= 9; ++i) ASSERT_TRUE(cache.image(QString("text %1").arg(i)).has_value());
    EXPECT_EQ(cache.size(), 9u);
    EXPECT_TRUE(cache.contains("text 1"));

    ASSERT_TRUE(cache.image("text 10").has_value());
    // The tenth text clears all nine entries and is then stored alone; the cache does not drop
    // just the oldest.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains("text 10"));
    EXPECT_FALSE(cache.contains("text 1"));

    auto again = cache.image("text 1");
    ASSERT_TRUE(again.has_value());
    // The key differs because the image was drawn again, while the comparison below shows that its
    // pixels are the same.
    EXPECT_NE(again->cacheKey(), first->cacheKey()) << "an emptied text is drawn anew";
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(QRImage, ProcessWideCacheReturnsTheSameImage) {
    auto a = makeQRImage("http://192.168.1.20:8080/");
    auto b = makeQRImage("http://192.168.1.20:8080/");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
}

}  // namespace
}  // namespace brindlecue
