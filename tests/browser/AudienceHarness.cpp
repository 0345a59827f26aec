// The audience server as the application runs it, driven over stdin and stdout for the browser
// tests: the real server, hub and live features on the GUI thread of an offscreen application,
// listening on 127.0.0.1 from port 8765.
//
// stdout, one JSON object a line: {"ready":{"port":N}} (or {"failed":{}} when no port of the ten
// was free), then every message meant for the phones as the phone would receive it, and the
// answer to each {"dump":{}}.
// stdin, one JSON object a line: a phone message, routed as the host routes it ("audience" and
// "caption"); {"dump":{}}, which prints the overlay model, the quiz overlay model and the
// reaction bubbles; {"screen":{"colour":"#rrggbb"}}, which paints the screen the shared slide
// is taken from. The harness quits when stdin closes.
#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "BrindleCue/Audience/AudiencePage.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace {

using brindlecue::Json;

void emit(const Json& line) {
    std::cout << line.dump() << std::endl;
}

/// The deck the presenter chose: a two-page PDF whose name is not ASCII.
constexpr const char* deckName = "Palestra – ação 2026";

std::optional<std::filesystem::path> writeDeck(const QString& folder) {
    const auto path = folder + QStringLiteral("/deck.pdf");
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter(&writer);
    if (!painter.isActive()) return std::nullopt;
    for (int page = 1; page <= 2; ++page) {
        if (page > 1) writer.newPage();
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter,
                         QStringLiteral("Slide %1").arg(page));
    }
    painter.end();
    return std::filesystem::path(path.toStdString());
}

/// The screen the shared slide is captured from: a plain colour, changed from stdin.
class FakeScreen {
public:
    void paint(const QColor& colour) {
        std::lock_guard lock(mutex_);
        colour_ = colour;
    }
    std::optional<std::string> captureJPEG() {
        QColor colour;
        {
            std::lock_guard lock(mutex_);
            colour = colour_;
        }
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 60)) return std::nullopt;
        return bytes.toStdString();
    }

private:
    std::mutex mutex_;
    QColor colour_{0x20, 0x20, 0x60};
};

Json overlayJSON(const brindlecue::AudienceOverlayModel& model) {
    Json out{{"url", model.url}, {"showQR", model.showQR}, {"showPoll", model.showPoll}};
    out["question"] = model.question ? Json{{"id", model.question->id},
                                            {"text", model.question->text},
                                            {"author", model.question->author}}
                                     : Json(nullptr);
    out["poll"] = model.poll ? Json{{"question", model.poll->question},
                                    {"options", model.poll->options},
                                    {"votes", model.poll->votes}}
                             : Json(nullptr);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir folder;
    const auto deck = folder.isValid() ? writeDeck(folder.path()) : std::nullopt;
    FakeScreen screen;

    const tetherkit::Clock& clock = tetherkit::Clock::steady();
    QObject timerContext;
    brindlecue::QtMainTimers timers(&timerContext);
    brindlecue::ReactionStage stage(clock, timers);
    brindlecue::AudienceOverlay overlay(timers);
    brindlecue::AudienceLive::Services services;
    services.deckPDF = [deck](auto completion) { completion(deck, deckName); };
    services.currentSlideInfo = [] { return tetherkit::message::SlideInfo{0, 0, ""}; };
    services.captureScreenJPEG = [&screen] { return screen.captureJPEG(); };
    services.canCaptureScreen = [] { return true; };
    // The application's quiz, when it has one; none yet.
    services.quiz = nullptr;
    brindlecue::AudienceLive live(clock, timers, stage, services);

    brindlecue::AudienceHub::Options options;
    options.server.bindAddress = boost::asio::ip::make_address("127.0.0.1");
    options.server.basePort = 8765;
    brindlecue::AudienceHub hub(
        clock, timers, overlay, live, [] { return std::optional<std::string>("127.0.0.1"); },
        [] { return brindlecue::audiencePage(); }, options);
    hub.send = [](const tetherkit::TetherMessage& message) {
        std::cout << tetherkit::encodeMessageText(message) << std::endl;
    };
    bool announced = false;
    QObject::connect(&hub, &brindlecue::AudienceHub::portChanged, &app, [&] {
        if (announced) return;
        announced = true;
        if (auto port = hub.port()) {
            emit(Json{{"ready", {{"port", *port}}}});
        } else {
            emit(Json{{"failed", Json::object()}});
            QCoreApplication::exit(2);
        }
    });

    auto handleLine = [&](const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        const auto value = Json::parse(line, nullptr, false);
        if (!value.is_object()) {
            std::cerr << "harness: not a JSON object: " << line << std::endl;
            return;
        }
        if (value.contains("dump")) {
            Json bubbles = Json::array();
            for (const auto& bubble : stage.bubbles()) bubbles.push_back({{"index", bubble.index}, {"count", bubble.count}});
            emit(Json{{"dump",
                       {{"overlay", overlayJSON(overlay.model())},
                        {"quizOverlay", nullptr},
                        {"bubbles", bubbles},
                        {"slideVersion", live.slideVersion()}}}});
            return;
        }
        if (value.contains("screen")) {
            screen.paint(QColor(QString::fromStdString(value["screen"].value("colour", "#000000"))));
            return;
        }
        try {
            const auto message = tetherkit::decodeMessageText(line);
            if (const auto* audience = message.getIf<tetherkit::message::Audience>()) {
                hub.handle(audience->value);
            } else if (const auto* caption = message.getIf<tetherkit::message::Caption>()) {
                live.setCaption(caption->value);
            } else {
                std::cerr << "harness: a message the audience does not take: " << line << std::endl;
            }
        } catch (const std::exception& error) {
            std::cerr << "harness: " << error.what() << ": " << line << std::endl;
        }
    };

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            handleLine(line);
        }
    });

    hub.start();
    return app.exec();
}
