/*
 * Builds, shows and frees the settings window together with its model. open() either brings the
 * existing window forward or makes a new view; the event filter lets go of it on a user's close,
 * and closeNow() deletes it on the spot. Both ways clear window_ and model_ first, so a later
 * open() starts afresh.
 */
#include "BrindleCue/Settings/SettingsWindowController.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QUrl>

#include "BrindleCue/Host/QRImageProvider.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"
#include "BrindleCue/Settings/SettingsModel.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

SettingsWindowController::SettingsWindowController(SettingsNav* nav, std::shared_ptr<HostScripts> scripts,
                                                   std::shared_ptr<AudienceHome> audience, QObject* parent)
    : QObject(parent), nav_(nav), scripts_(std::move(scripts)), audience_(std::move(audience)) {}

// The window goes while the store and audience held by this object still exist for its models.
SettingsWindowController::~SettingsWindowController() { closeNow(); }

void SettingsWindowController::open(const std::optional<SettingsPage>& page) {
    // The page is recorded before the other checks, so it is kept even when no window can be made
    // yet.
    if (page && nav_) nav_->setPage(*page);
    if (window_) {
        window_->show();
        window_->raise();
        window_->requestActivate();
        return;
    }
    if (!host_ || !nav_) return;

    auto* model = new SettingsModel(host_, nav_, scripts_, audience_.get());
    auto* view = new QQuickView();
    // As a child of the view, the model is deleted in the QObject part of the view's destruction,
    // after QQuickView's own destructor has run.
    model->setParent(view);
    view->setObjectName(QStringLiteral("settingsWindow"));
    // No bundle display name on this system: the fallback title.
    view->setTitle(QStringLiteral("Pocket Steer"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setMinimumSize(minimumSize);
    view->resize(initialSize);
    view->setColor(QColor(28, 24, 38));
    view->engine()->addImageProvider(QStringLiteral("qr"), new QRImageProvider);
    // The image provider and the initial properties must be in place before setSource, which
    // creates the root object from them.
    view->setInitialProperties({{QStringLiteral("settings"), QVariant::fromValue(model)}});
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/SettingsView.qml")));
    for (const auto& error : view->errors())
        tetherkit::log("PocketSteer: settings window: " + error.toString().toStdString(), tetherkit::LogLevel::error);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a free area of 1920 × 1080 at the origin, center() is (959, 539), so the window's
        // corner goes to (439, 199).
        view->setPosition(area.center() - QPoint(initialSize.width() / 2, initialSize.height() / 2));
    }
    // Closing frees the window and its views; the next opening builds a new one.
    view->installEventFilter(this);
    // Set before windowCreated, so that a receiver finds the new window through window() and
    // model().
    window_ = view;
    model_ = model;
    Q_EMIT windowCreated();
    view->show();
    view->raise();
    view->requestActivate();
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window_.data()) {
        // The window goes once the close has been handled; the next opening builds a new one.
        QQuickView* view = window_;
        window_ = nullptr;
        model_ = nullptr;
        // The view is still handling its close event, so deleting it directly would pull it from
        // under its own caller.
        view->deleteLater();
    }
    return QObject::eventFilter(watched, event);
}

void SettingsWindowController::closeNow() {
    if (!window_) return;
    QQuickView* view = window_;
    window_ = nullptr;
    model_ = nullptr;
    delete view;
}

}  // namespace brindlecue
