#pragma once

#include <QQuickImageProvider>

namespace brindlecue {

/// "image://qr/<percent-encoded text>": the QR code of the text, from the shared cache. No
/// image for an empty text or one too long for a QR code; the views then show nothing.
class QRImageProvider final : public QQuickImageProvider {
public:
    QRImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace brindlecue
