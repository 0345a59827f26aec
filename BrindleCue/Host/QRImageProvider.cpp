#include "BrindleCue/Host/QRImageProvider.hpp"

#include <QUrl>

#include "BrindleCue/Host/QRImage.hpp"

namespace brindlecue {

QImage QRImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    // The views scale the image themselves, without smoothing, so it is handed over as drawn.
    auto image = makeQRImage(QUrl::fromPercentEncoding(id.toUtf8()));
    if (!image) return {};
    if (size) *size = image->size();
    return *image;
}

}  // namespace brindlecue
