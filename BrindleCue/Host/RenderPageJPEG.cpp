#include "BrindleCue/Host/RenderPageJPEG.hpp"

#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace brindlecue {

std::optional<tetherkit::Bytes> encodeJPEG(const QImage& source, double quality) {
    if (source.isNull()) return std::nullopt;
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    std::unique_ptr<void, decltype(&tjDestroy)> encoder(tjInitCompress(), &tjDestroy);
    if (!encoder) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    // Format_RGB32 keeps each pixel as one native 32-bit word: B, G, R, X in memory here.
    int failed = tjCompress2(encoder.get(), image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                             image.height(), TJPF_BGRX, &jpeg, &size, TJSAMP_420, std::max(q, 1), 0);
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (failed != 0 || !jpeg) return std::nullopt;
    const auto* begin = reinterpret_cast<const std::byte*>(jpeg);
    return tetherkit::Bytes(begin, begin + size);
}

std::optional<tetherkit::Bytes> renderPageJPEG(QPdfDocument& document, int page, double width, double quality) {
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
    white.fill(Qt::white);
    {
        QPainter painter(&white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), rendered);
    }
    return encodeJPEG(white, quality);
}

}  // namespace brindlecue
