#include "BrindleCue/App/Application.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QUrl>
#include <QPixmap>
#include <QQuickView>
#include <QSystemTrayIcon>

namespace brindlecue {
namespace {

constexpr int panelWidth = 300;
constexpr int panelInitialHeight = 420;

// A phone outline: readable on light and dark trays alike.
QIcon trayIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QGuiApplication::palette().color(QPalette::WindowText), 1.6));
    painter.drawRoundedRect(QRectF(6.5, 2.5, 9, 17), 2, 2);
    painter.drawPoint(QPointF(11, 16.5));
    return QIcon(pixmap);
}

}  // namespace

Application::Application(QObject* parent) : QObject(parent) {
    createPanel();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        createTrayIcon();
    } else {
        // No tray: the panel becomes a normal decorated window, shown at start.
        panel_->setFlags(Qt::Window);
        panel_->show();
    }
}

Application::~Application() = default;

void Application::createPanel() {
    panel_ = std::make_unique<QQuickView>();
    panel_->setObjectName("hostPanel");
    panel_->setTitle(QStringLiteral("BrindleCue"));
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setResizeMode(QQuickView::SizeRootObjectToView);
    panel_->resize(panelWidth, panelInitialHeight);
    panel_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/qml/HostView.qml")));
}

void Application::createTrayIcon() {
    tray_ = new QSystemTrayIcon(trayIcon(), this);
    tray_->setToolTip(QStringLiteral("BrindleCue"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePanel();
    });
    tray_->show();
}

void Application::togglePanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

}  // namespace brindlecue
