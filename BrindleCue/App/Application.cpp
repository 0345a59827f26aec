#include "BrindleCue/App/Application.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

#include "BrindleCue/Host/QRImageProvider.hpp"
#include "BrindleCue/Audience/AudienceComponents.hpp"
#include "BrindleCue/Audience/AudienceOverlayPanel.hpp"
#include "BrindleCue/Audience/ReactionPanel.hpp"
#include "BrindleCue/Host/Blackout.hpp"
#include "BrindleCue/Host/DeckComponents.hpp"
#include "BrindleCue/Host/InputInjector.hpp"
#include "BrindleCue/Host/InstalledApps.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Host/PresenterRoster.hpp"
#include "BrindleCue/Host/StandInComponents.hpp"
#include "BrindleCue/Platform/Linux/DesktopInput.hpp"
#include "BrindleCue/Platform/Linux/LinuxScriptRunner.hpp"
#include "BrindleCue/Screen/AnnotationOverlay.hpp"
#include "BrindleCue/Screen/AnnotationRecorder.hpp"
#include "BrindleCue/Screen/CameraStreamer.hpp"
#include "BrindleCue/Screen/CaptionOverlay.hpp"
#include "BrindleCue/Screen/Magnifier.hpp"
#include "BrindleCue/Screen/PhoneCameraWindow.hpp"
#include "BrindleCue/Screen/WaitingScreen.hpp"
#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Platform/Linux/MachineHostName.hpp"
#include "BrindleCue/Platform/Linux/SettingsUserDefaults.hpp"
#include "BrindleCue/Platform/Linux/X11AccessPermissions.hpp"
#include "BrindleCue/Platform/Linux/XFixesPointer.hpp"
#include "BrindleCue/Platform/Linux/XdgAutostartLoginItem.hpp"
#include "BrindleCue/Platform/Linux/XdgFolders.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/HostScriptsComponent.hpp"
#include "BrindleCue/Scripts/ScriptListDecoder.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"
#include "BrindleCue/Settings/SettingsWindowController.hpp"
#include "TetherKit/Link/AvahiAdvertiser.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Paths.hpp"

namespace brindlecue {
namespace {

constexpr int panelWidth = 300;
constexpr int panelInitialHeight = 420;
constexpr int symbolHeight = 15;
// A click on the tray right after the panel hid itself (by losing focus to that very click)
// must not open it again.
constexpr auto reopenGuard = std::chrono::milliseconds(300);
// The screen picture that stands for the slide on the audience page.
constexpr std::int64_t audienceSlideWidth = 1280;
constexpr double audienceSlideQuality = 0.6;

// The phone with radio waves, drawn in `colour` on a transparent image 15 pixels high.
QImage phoneSymbol(const QColor& colour) {
    QImage image(19, symbolHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.4);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(6.7, 1.7, 5.6, 11.6), 1.4, 1.4);
    painter.drawLine(QPointF(8.6, 11.2), QPointF(10.4, 11.2));
    for (int side : {-1, 1}) {
        for (int ring = 0; ring < 2; ++ring) {
            double r = 3.0 + ring * 2.6;
            QRectF box(9.5 - (3.4 + r), 7.5 - r, 2 * (3.4 + r), 2 * r);
            int start = side < 0 ? 150 * 16 : -30 * 16;
            painter.drawArc(box, start, 60 * 16);
        }
    }
    return image;
}

double currentAspect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 16.0 / 9.0;
    auto bounds = screen->geometry();
    return aspectOf(bounds.width(), bounds.height());
}

// The store of presentation scripts in the XDG data folder. It keeps references to its folders
// and runner: they live as long as the store.
std::shared_ptr<HostScripts> makeScriptStore() {
    struct ScriptServices {
        XdgFolders folders;
        LinuxScriptRunner runner;
    };
    auto services = std::make_shared<ScriptServices>();
    return std::shared_ptr<HostScripts>(new HostScripts(services->folders, services->runner),
                                        [services](HostScripts* store) { delete store; });
}

// Without the audience feature (tests that hand in their own components): no server, so no
// address, and no overlay to test the QR on.
class NoAudienceHome final : public AudienceHome {
public:
    void start() override {}
    std::string address() override { return {}; }
    void showTestQR(bool, const std::string&) override {}
};

// The components of this desktop: the real ones where they exist, stand-ins for the rest.
// Tests hand in their own set, of which only the missing members are filled in here. The
// scripts store and the audience's home-page access are shared with the settings window.
HostComponents applicationComponents(const Application::Options& options, QObject* context,
                                     const std::shared_ptr<HostScripts>& scripts,
                                     std::shared_ptr<AudienceHome>& audienceHome) {
    const bool desktop = !options.components;
    HostComponents c = options.components ? *options.components : standInComponents();
    if (!c.permissions) c.permissions = std::make_shared<X11AccessPermissions>();
    if (!c.blackout) c.blackout = std::make_shared<Blackout>(std::make_shared<XFixesPointer>());
    if (!c.presenters) c.presenters = std::make_shared<PresenterRoster>();
    if (!c.loginItem) {
        c.loginItem = std::make_shared<XdgAutostartLoginItem>(tetherkit::paths::configHome() / "autostart",
                                                              QCoreApplication::applicationFilePath().toStdString());
    }
    if (!desktop) {
        audienceHome = options.audienceHome ? options.audienceHome : std::make_shared<NoAudienceHome>();
        return c;
    }

    c.screen = std::make_shared<ScreenStreamer>();
    c.camera = std::make_shared<CameraStreamer>();

    // Absolute pointer positions land on the display the last capture took.
    auto displayGeometry = []() -> std::optional<PixelRect> {
        auto monitor = currentDisplay();
        if (!monitor) return std::nullopt;
        return monitor->bounds;
    };
    // One index of the installed applications, read off the GUI thread and kept up to date: the
    // phone's list, its launches and the name of the application in front all come from it.
    auto apps = std::make_shared<InstalledApps>(InstalledApps::sessionOptions());
    auto injector = makeDesktopInputInjector([permissions = c.permissions] { return permissions->trusted(); }, apps,
                                             context, displayGeometry);
    c.input = injector;
    // The PDF viewer's slideshow key goes through the injector's queue like a phone's key.
    auto deck = installDeckComponents(c, context, [weak = std::weak_ptr<InputInjector>(injector)](int code, std::uint64_t flags) {
        auto input = weak.lock();
        if (!input) return;
        const auto keyCode = static_cast<std::uint16_t>(code);
        const auto keyFlags = static_cast<std::uint32_t>(flags);
        input->handle(tetherkit::TetherMessage(tetherkit::message::Key{keyCode, true, keyFlags}));
        input->handle(tetherkit::TetherMessage(tetherkit::message::Key{keyCode, false, keyFlags}));
    }, apps);

    // The audience page's shared slide and deck download come from the same presentation, slide
    // probe and screen capture as the phone's.
    AudienceSetup audience;
    audience.services.deckPDF = [deck](DeckChoice::PDFCompletion completion) { deck->deckPDF(std::move(completion)); };
    audience.services.currentSlideInfo = [probes = c.probes] { return probes->currentSlideInfo(); };
    audience.services.captureScreenJPEG = []() -> std::optional<std::string> {
        auto frame = ScreenStreamer::captureFrame(audienceSlideWidth, audienceSlideQuality);
        if (!frame) return std::nullopt;
        return tetherkit::toString(frame->jpeg);
    };
    audience.services.canCaptureScreen = [permissions = c.permissions] { return permissions->canCaptureScreen(); };
    audience.listenAddress = options.listenAddress;
    audience.basePort = options.audienceBasePort;
    audience.localIPv4Address = options.audienceLANAddress;
    // The cards and the reactions on the screen under the pointer (none without a screen).
    audience.overlayPanel = [] { return std::make_unique<AudienceOverlayPanel>(AudienceOverlayPanel::desktopOptions()); };
    audience.reactionView = [] { return std::make_unique<ReactionPanel>(ReactionPanel::desktopOptions()); };
    auto audienceAddress = installAudienceComponents(c, std::move(audience));
    audienceHome = audienceAddress;
    // Drawings over the slides, their snapshots and the PDF export. Slide numbers come from the
    // probes, the deck's name from the presentation choice (both may block: the recorder asks
    // from its own thread).
    auto recorder = std::make_shared<AnnotationRecorder>(AnnotationRecorder::desktopOptions(
        [probes = c.probes] { return probes->currentSlideInfo(); },
        [deck]() -> std::optional<std::filesystem::path> { return deck->currentDeckURL(); }));
    c.recorder = recorder;
    c.annotations = std::make_shared<AnnotationOverlay>(recorder, AnnotationOverlay::desktopOptions());

    // The magnifier, the phone's camera picture and the captions; the timers live as long as
    // the windows that use them.
    c.magnifier = std::make_shared<Magnifier>(Magnifier::desktopOptions());
    auto timers = std::make_shared<QtMainTimers>(context);
    c.phoneCamera = std::shared_ptr<PhoneCameraWindow>(
        new PhoneCameraWindow(tetherkit::Clock::steady(), *timers, PhoneCameraWindow::desktopOptions()),
        [timers](PhoneCameraWindow* window) { delete window; });
    c.captions = std::shared_ptr<CaptionOverlay>(new CaptionOverlay(*timers, CaptionOverlay::desktopOptions()),
                                                 [timers](CaptionOverlay* captions) { delete captions; });

    // The waiting screen's QR card shows the audience page's address, starting its server.
    c.waitingScreen = std::make_shared<WaitingScreen>(audienceAddress, WaitingScreen::Options{});

    c.scripts = std::make_shared<HostScriptsComponent>(scripts);
    c.scriptDecoder = std::make_shared<ScriptListDecoder>();
    return c;
}

}  // namespace

QString Application::credits() {
    return QStringLiteral(
        "Passe os slides pelo iPhone, com miniaturas, notas, caneta, laser e cronômetro.\n\n"
        "Tudo acontece na sua rede local; nenhum dado sai do seu computador.\n\n"
        "Apple, Mac, macOS, Keynote e iPhone são marcas da Apple Inc. PowerPoint é marca da Microsoft "
        "Corporation. Este app é independente e não é afiliado à Apple nem à Microsoft.");
}

QImage Application::menuBarIcon(bool connected, const QColor& label) {
    QImage symbol = phoneSymbol(label);
    if (!connected) return symbol;
    QImage image(symbol.width() + 5, symbol.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect rect(0, 0, symbol.width(), symbol.height());
    painter.drawImage(rect, symbol);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(rect, label);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 199, 89));
    painter.drawEllipse(QRectF(image.width() - 7, 1, 7, 7));
    return image;
}

Application::Application(Options options, QObject* parent) : QObject(parent) {
    screenAspect_ = currentAspect();
    auto watchScreen = [this](QScreen* screen) {
        screenAspect_ = currentAspect();
        if (screen) connect(screen, &QScreen::geometryChanged, this, [this] { screenAspect_ = currentAspect(); });
    };
    watchScreen(QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, watchScreen);

    HostModel::Environment env;
    env.store = std::make_shared<tetherkit::PeerStore>(std::string(tetherkit::PeerStore::defaultService),
                                                       tetherkit::KeychainStore::platform(),
                                                       options.dataFolder.value_or(tetherkit::paths::dataHome()));
    env.hostName = std::make_shared<MachineHostName>();
    env.defaults = std::make_shared<SettingsUserDefaults>(options.settingsFile);
    if (options.advertise) env.advertiser = std::make_shared<tetherkit::AvahiAdvertiser>();
    env.serverOptions.listenAddress = options.listenAddress;
    env.tickInterval = options.tickInterval;
    env.screenAspect = [this] { return screenAspect_.load(); };
    // The navigation and the scripts store live as long as the application; the settings
    // window comes and goes.
    nav_ = std::make_unique<SettingsNav>();
    scripts_ = options.scripts ? options.scripts : makeScriptStore();
    std::shared_ptr<AudienceHome> audienceHome;
    auto components = applicationComponents(options, this, scripts_, audienceHome);
    settingsWindow_ = std::make_shared<SettingsWindowController>(nav_.get(), scripts_, audienceHome);
    // The real window, unless a test handed in its own.
    if (!options.components || !options.components->settings) components.settings = settingsWindow_;
    model_ = std::make_unique<HostModel>(std::move(components), std::move(env));
    settingsWindow_->setHost(model_.get());

    connect(model_.get(), &HostModel::aboutRequested, this, &Application::showAboutPanel);
    connect(model_.get(), &HostModel::quitRequested, this, &Application::quit);
    connect(model_.get(), &HostModel::phoneNameChanged, this, &Application::updateTrayIcon);

    createPanel();
    const bool trayAvailable =
        options.systemTrayAvailable ? options.systemTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable) {
        createTrayIcon();
    } else {
        // No tray: the panel becomes a normal decorated window, shown at start.
        panel_->setFlags(Qt::Window);
        panel_->show();
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // Without a tray the panel's window is the only way back into the application: closing it
    // through the window manager ends the application as "Sair" does, instead of leaving it
    // listening for phones with nothing on the screen. With a tray the panel only hides.
    if (watched == panel_.get() && event->type() == QEvent::Close && !tray_) quit();
    return QObject::eventFilter(watched, event);
}

Application::~Application() {
    // The windows read the model: they go first, then the host stops before the model is freed.
    settingsWindow_->closeNow();
    // Freeing the panel is not the user closing it.
    panel_->removeEventFilter(this);
    panel_.reset();
    if (model_) model_->shutDown();
}

void Application::createPanel() {
    panel_ = std::make_unique<QQuickView>();
    panel_->installEventFilter(this);
    panel_->setObjectName("hostPanel");
    panel_->setTitle(QStringLiteral("BrindleCue"));
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setResizeMode(QQuickView::SizeRootObjectToView);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int maxHeight = screen ? screen->availableGeometry().height() - 60 : 740;
    panel_->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model_.get())},
                                  {QStringLiteral("maxHeight"), maxHeight}});
    panel_->resize(panelWidth, std::min(panelInitialHeight, maxHeight));
    panel_->engine()->addImageProvider(QStringLiteral("qr"), new QRImageProvider);
    panel_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/BrindleCue/HostView.qml")));
    for (const auto& error : panel_->errors())
        tetherkit::log("PocketSteer: panel: " + error.toString().toStdString(), tetherkit::LogLevel::error);
    if (auto* root = panel_->rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, &Application::fitPanel);
        fitPanel();
    }
    connect(panel_.get(), &QWindow::activeChanged, this, [this] {
        if (tray_ && !panel_->isActive() && panel_->isVisible()) {
            panel_->hide();
            hiddenAt_ = std::chrono::steady_clock::now();
        }
    });
}

void Application::fitPanel() {
    auto* root = panel_->rootObject();
    if (!root || root->implicitHeight() <= 0) return;
    panel_->resize(panelWidth, static_cast<int>(std::ceil(root->implicitHeight())));
}

void Application::createTrayIcon() {
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("BrindleCue"));
    updateTrayIcon();
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePanel();
    });
    tray_->show();
}

void Application::updateTrayIcon() {
    if (!tray_) return;
    const QColor label = QGuiApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(QIcon(QPixmap::fromImage(menuBarIcon(model_->hasPhone(), label))));
}

void Application::togglePanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (tray_ && std::chrono::steady_clock::now() - hiddenAt_ < reopenGuard) return;
    if (tray_) {
        QRect anchor = tray_->geometry();
        QPoint at = anchor.isEmpty() ? QCursor::pos() : anchor.bottomLeft();
        const QScreen* screen = QGuiApplication::screenAt(at);
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panel_->width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - panel_->height())));
        }
        panel_->setPosition(at);
    }
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

void Application::showAboutPanel() {
    QString paragraphs;
    for (const auto& paragraph : credits().split(QStringLiteral("\n\n")))
        paragraphs += QStringLiteral("<p>") + paragraph.toHtmlEscaped() + QStringLiteral("</p>");
    const QColor secondary = QGuiApplication::palette().color(QPalette::PlaceholderText);
    QString text = QStringLiteral("<h3>%1</h3><p>%2</p><div style=\"font-size: 11pt; color: %3\" align=\"center\">%4</div>")
                       .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                            secondary.name(), paragraphs);
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Sobre o BrindleCue"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->show();
    box->raise();
    box->activateWindow();
}

void Application::quit() {
    model_->shutDown();
    QCoreApplication::quit();
}

}  // namespace brindlecue
