#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Quiz/QuizOverlay.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"

namespace brindlecue {

/// What the audience feature takes from the rest of the application.
struct AudienceSetup {
    /// The presentation as a PDF, the slide probe, the screen picture and its permission.
    AudienceLive::Services services;
    /// Where the audience server listens; none is every address of both families.
    std::optional<boost::asio::ip::address> listenAddress;
    /// The first of the ten ports the server tries in turn.
    std::uint16_t basePort = 8765;
    /// The address announced to the phone and on the QR card; empty: this computer's LAN address.
    std::function<std::optional<std::string>()> localIPv4Address;
    /// What draws the audience cards and the floating reactions on the screen; none (a run
    /// without a screen): the features work alike and nothing is drawn.
    std::function<std::unique_ptr<AudienceOverlay::Panel>()> overlayPanel;
    std::function<std::unique_ptr<ReactionStage::View>()> reactionView;
    /// Where and how the quiz overlay appears; none: the screen under the pointer.
    std::optional<QuizOverlay::Options> quizOverlay;
};

/// Puts the audience hub (`audience`) and its live features (`audienceCaptions`, with the quiz)
/// into `components`, in place of what stood there. Both share one set of controllers on the GUI
/// thread, on the steady clock and Qt timers, serving the built-in page; the server starts at
/// the hub's first `start`. The controllers live as long as either component, and the server
/// stops when they go. Call on the GUI thread. Returns the page's address as the waiting screen
/// and the home page read it ("" while no server runs), with the home page's QR test; it does not
/// keep the hub alive.
std::shared_ptr<AudienceHome> installAudienceComponents(HostComponents& components, AudienceSetup setup);

}  // namespace brindlecue
