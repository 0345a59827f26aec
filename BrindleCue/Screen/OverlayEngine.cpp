/*
 * Creates overlay views from the application's QML files with one shared engine. The custom item
 * types and the "qr" image provider are registered while that engine is made, and views are built
 * only through it, so both are in place before a view's QML is loaded.
 */
#include "BrindleCue/Screen/OverlayEngine.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include "BrindleCue/Host/QRImageProvider.hpp"
#include "BrindleCue/Screen/CountdownItem.hpp"
#include "BrindleCue/Screen/OverlayShapes.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

QQmlEngine& overlayEngine() {
    // Turns null when the application object deletes the engine, so a later call would build a new
    // one.
    static QPointer<QQmlEngine> engine;
    if (!engine) {
        CountdownItem::registerTypes();
        registerOverlayShapes();
        engine = new QQmlEngine(qGuiApp);
        engine->addImageProvider(QStringLiteral("qr"), new QRImageProvider);
    }
    return *engine;
}

QQuickItem* makeOverlayView(const QString& name, const QVariantMap& properties, QQuickItem* parent) {
    QQmlComponent component(&overlayEngine(), QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/%1.qml").arg(name)));
    // Qt 6.4 crashes when asked to create from a component that failed to load.
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        tetherkit::log("PocketSteer: overlay view " + name.toStdString() + ": " + component.errorString().toStdString(),
                       tetherkit::LogLevel::error);
        return nullptr;
    }
    // The QObject parent owns the item; the visual parent puts it in the scene. Both are needed.
    item->setParent(parent);
    item->setParentItem(parent);
    return item;
}

}  // namespace brindlecue
