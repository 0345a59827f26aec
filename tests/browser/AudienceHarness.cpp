// The audience server as the application runs it, driven over stdin and stdout for the browser
// tests: the real server, hub and live features on the GUI thread of an offscreen application,
// listening on 127.0.0.1 from port 8765.
//
// stdout, one JSON object a line: {"ready":{"port":N}} (or {"failed":{}} when no port of the ten
// was free), then every message meant for the phones as the phone would receive it, and the
// answer to each {"dump":{}} and {"advance":{...}}.
// stdin, one JSON object a line: a phone message, routed as the host routes it ("audience" and
// "caption"); {"dump":{}}, which prints the overlay model, the quiz overlay model and the
// reaction bubbles; {"screen":{"colour":"#rrggbb"}}, which paints the screen the shared slide
// is taken from; {"advance":{"ms":N}}, which moves the quiz's clock by N milliseconds, runs the
// quiz's timers that fall due on the way and then prints {"advanced":{}}. The quiz alone runs on
// that clock, so a test decides when a question's time is up; everything else keeps real time.
// The harness quits when stdin closes.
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
#include <type_traits>
#include <variant>
#include <vector>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "BrindleCue/Audience/AudiencePage.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "BrindleCue/Quiz/AudienceQuiz.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"


namespace {

using brindlecue::Json;

/// The quiz overlay without a window: what the room would see, kept for `dump`.
class RecordedQuizOverlay final : public brindlecue::QuizOverlayPort {
public:
    void animate(const brindlecue::QuizOverlayUpdate& update) override {
        shown_ = true;
        apply(update);
    }
    void apply(const brindlecue::QuizOverlayUpdate& update) override {
        using U = brindlecue::QuizOverlayUpdate;
        std::visit(
            [this](const auto& step) {
                using T = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<T, U::ShowLobby>) {
                    phase_ = "lobby";
                    title_ = step.title;
                    players_ = 0;
                    answered_ = 0;
                    names_.clear();
                } else if constexpr (std::is_same_v<T, U::ShowQuestion>) {
                    phase_ = "question";
                    question_ = step.ask.text;
                    players_ = step.players;
                    answered_ = 0;
                } else if constexpr (std::is_same_v<T, U::ShowReveal>) {
                    phase_ = "reveal";
                    answered_ = step.answered;
                } else if constexpr (std::is_same_v<T, U::ShowPodium>) {
                    phase_ = "podium";
                } else if constexpr (std::is_same_v<T, U::AddPlayer>) {
                    names_.push_back(step.name);
                    players_ = step.players;
                } else if constexpr (std::is_same_v<T, U::SetAnswered>) {
                    answered_ = step.answered;
                }
            },
            update.value);
    }
    void hide() override {
        shown_ = false;
        phase_ = "idle";
    }
    Json json() const {
        return Json{{"shown", shown_},       {"phase", phase_}, {"title", title_},       {"question", question_},
                    {"players", players_}, {"names", names_}, {"answered", answered_}};
    }

private:
    bool shown_ = false;
    std::string phase_ = "idle";
    std::string title_;
    std::string question_;
    std::int64_t players_ = 0;
    std::int64_t answered_ = 0;
    std::vector<std::string> names_;
};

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
    // The quiz's own clock and timers, moved only by {"advance":...}.
    tetherkit::ManualClock quizClock;
    brindlecue::ManualMainTimers quizTimers(quizClock);
    RecordedQuizOverlay quizOverlay;
    brindlecue::AudienceQuiz quiz(quizClock, quizTimers, quizOverlay);
    services.quiz = &quiz;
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
    quiz.send = hub.send;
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
                        {"quizOverlay", quizOverlay.json()},
                        {"bubbles", bubbles},
                        {"slideVersion", live.slideVersion()}}}});
            return;
        }
        if (value.contains("advance")) {
            const auto& ms = value["advance"].is_object() ? value["advance"].value("ms", Json()) : Json();
            if (!ms.is_number_integer() || ms.get<std::int64_t>() < 0) {
                std::cerr << "harness: advance wants a whole number of milliseconds, 0 or more: " << line << std::endl;
                return;
            }
            quizTimers.advance(std::chrono::milliseconds(ms.get<std::int64_t>()));
            emit(Json{{"advanced", Json::object()}});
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
