// Our audience server with its hub and live features on a real GUI thread, so every request
// pays the hop to it; loaded by bench/audience-load.sh. Prints "PORT <n>" once ready.
#include <QCoreApplication>

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudiencePage.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"

using namespace brindlecue;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto& clock = tetherkit::Clock::steady();
    QtMainTimers timers(&app);
    ReactionStage stage(clock, timers);
    AudienceLive live(clock, timers, stage, {});
    AudienceOverlay overlay(timers);
    AudienceHub::Options options;
    options.server.bindAddress = boost::asio::ip::make_address("127.0.0.1");
    options.server.basePort = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    AudienceHub hub(clock, timers, overlay, live, [] { return std::optional<std::string>("127.0.0.1"); }, audiencePage,
                    options);
    // The state of a busy talk: a four-option poll with 60 voters, captions running.
    hub.handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::StartPoll{"Qual tema?", {"A", "B", "C", "D"}}));
    for (int i = 0; i < 60; ++i) {
        AudienceHTTPRequest vote;
        vote.method = "POST";
        vote.path = "/vote";
        vote.remoteIP = "127.0.0.1";
        vote.body = R"({"voter":"v)" + std::to_string(i) + R"(","poll":")" + hub.poll()->id + R"(","option":)" +
                    std::to_string(i % 4) + "}";
        hub.route(vote);
    }
    live.setCaption("Bem-vindos à apresentação de hoje sobre servidores pequenos e rápidos.");
    QObject::connect(&hub, &AudienceHub::portChanged, &app, [&] {
        if (hub.port()) std::printf("PORT %u\n", static_cast<unsigned>(*hub.port()));
        else std::printf("FAILED\n");
        std::fflush(stdout);
    });
    hub.start();
    return app.exec();
}
