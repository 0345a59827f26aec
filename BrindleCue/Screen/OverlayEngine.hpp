#pragma once

#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickItem;

namespace brindlecue {

/// The one QML engine of the overlay views (GUI thread), made on first use and freed with the
/// application object.
QQmlEngine& overlayEngine();

/// Makes the view `name` of the application's QML module ("CaptionView", …) with its required
/// properties, as a child of `parent`; null (and a log line) when it cannot be made.
QQuickItem* makeOverlayView(const QString& name, const QVariantMap& properties, QQuickItem* parent);

}  // namespace brindlecue
