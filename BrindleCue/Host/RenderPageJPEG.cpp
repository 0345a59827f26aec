#include "BrindleCue/Host/RenderPageJPEG.hpp"

#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include "BrindleCue/Screen/JpegEncoder.hpp"

namespace brindlecue {

// Format_RGB32 keeps each pixel as one native 32-bit word 0xffRRGGBB: blue, green, red, x in
// memory on a little-endian machine, the encoder's `bgrx` layout.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "page pixels are handed to the encoder as BGRX");

std::optional<tetherkit::Bytes> renderPageJPEG(QPdfDocument& document, int page, double width, double quality,
                                               JpegEncoder& encoder) {
    if (page < 0 || page >= document.pageCount() || !std::isfinite(width)) return std::nullopt;
    // The page's size as shown: its crop box with the page's rotation applied.
    const QSizeF bounds = document.pagePointSize(page);
    if (bounds.width() <= 0 || bounds.height() <= 0) return std::nullopt;
    const double pixelWidth = std::trunc(width);
    if (pixelWidth < 1 || pixelWidth > 20000) return std::nullopt;
    const double pixelHeight = std::max(1.0, std::round(pixelWidth * bounds.height() / bounds.width()));
    if (pixelHeight > 20000) return std::nullopt;
    const QSize size(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));

    QImage rendered = document.render(page, size);
    if (rendered.isNull()) return std::nullopt;
    QImage white(size, QImage::Format_RGB32);
    if (white.isNull()) return std::nullopt;
    white.fill(Qt::white);
    {
        QPainter painter(&white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), rendered);
    }
    return encoder.encode(white.constBits(), white.width(), white.height(), static_cast<int>(white.bytesPerLine()),
                          JpegEncoder::Layout::bgrx, quality);
}

}  // namespace brindlecue
