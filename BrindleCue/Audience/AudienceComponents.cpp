#include "BrindleCue/Audience/AudienceComponents.hpp"

#include <QObject>

#include <memory>
#include <utility>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "BrindleCue/Audience/AudiencePage.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Host/LANAddress.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "BrindleCue/Quiz/AudienceQuiz.hpp"
#include "BrindleCue/Quiz/QuizOverlay.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {
namespace {

// The controllers and what they refer to, in the order they are made; they go in the reverse
// order, so the hub (and with it the server) stops before anything it calls is freed. Nothing
// runs between those steps: they all belong to the GUI thread.
struct AudienceControllers {
    explicit AudienceControllers(AudienceSetup setup)
        : timers(&timerContext),
          stage(clock, timers, setup.reactionView ? setup.reactionView() : nullptr),
          overlay(timers, setup.overlayPanel ? setup.overlayPanel() : nullptr),
          quizOverlay(clock, [this] { return hub.audienceAddress(); },
                      setup.quizOverlay ? *setup.quizOverlay : QuizOverlay::desktopOptions()),
          quiz(clock, timers, quizOverlay),
          live(clock, timers, stage, withQuiz(std::move(setup.services), quiz)),
          hub(clock, timers, overlay, live, lanAddress(std::move(setup.localIPv4Address)), [] { return audiencePage(); },
              hubOptions(setup)) {
        // The quiz's status reaches the phones the way every audience message does.
        quiz.send = [this](const tetherkit::TetherMessage& message) {
            if (hub.send) hub.send(message);
        };
    }

    static AudienceLive::Services withQuiz(AudienceLive::Services services, AudienceQuiz& game) {
        services.quiz = &game;
        return services;
    }

    static std::function<std::optional<std::string>()> lanAddress(std::function<std::optional<std::string>()> given) {
        if (given) return given;
        return [] { return localIPv4Address(); };
    }

    static AudienceHub::Options hubOptions(const AudienceSetup& setup) {
        AudienceHub::Options options;
        if (setup.listenAddress) options.server.bindAddress = *setup.listenAddress;
        options.server.basePort = setup.basePort;
        return options;
    }

    const tetherkit::Clock& clock = tetherkit::Clock::steady();
    // The timers' owner: a timer still pending when the controllers go never fires.
    QObject timerContext;
    QtMainTimers timers;
    ReactionStage stage;
    AudienceOverlay overlay;
    QuizOverlay quizOverlay;
    AudienceQuiz quiz;
    AudienceLive live;
    AudienceHub hub;
};

}  // namespace

namespace {

class HubAddress final : public AudienceHome {
public:
    explicit HubAddress(const std::shared_ptr<AudienceControllers>& controllers) : controllers_(controllers) {
        connect(&controllers->hub, &AudienceHub::portChanged, this, &AudienceHome::changed);
    }

    void start() override {
        if (auto controllers = controllers_.lock()) controllers->hub.start();
    }
    std::string address() override {
        auto controllers = controllers_.lock();
        if (!controllers || !controllers->hub.hasServer()) return {};
        return controllers->hub.audienceAddress();
    }
    void showTestQR(bool on, const std::string& url) override {
        auto controllers = controllers_.lock();
        if (!controllers) return;
        controllers->hub.start();
        controllers->overlay.set([url](AudienceOverlayModel& model) { model.url = url; });
        controllers->overlay.update([on](AudienceOverlayModel& model) { model.showQR = on; });
    }

private:
    std::weak_ptr<AudienceControllers> controllers_;
};

}  // namespace

std::shared_ptr<AudienceHome> installAudienceComponents(HostComponents& components, AudienceSetup setup) {
    auto controllers = std::make_shared<AudienceControllers>(std::move(setup));
    // Both components keep the whole set alive.
    components.audience = std::shared_ptr<AudienceFeatures>(controllers, &controllers->hub);
    components.audienceCaptions = std::shared_ptr<AudienceCaptions>(controllers, &controllers->live);
    return std::make_shared<HubAddress>(controllers);
}

}  // namespace brindlecue
