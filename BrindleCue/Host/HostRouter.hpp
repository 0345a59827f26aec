#pragma once

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BrindleCue/Host/HostComponents.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

class HostModel;

/// The text of the panel's last-command line for a message, or none for a message that leaves
/// the line as it is.
std::optional<std::string> lastCommandText(const tetherkit::TetherMessage& message);

/// True for the pressed keys that close the waiting screen: the arrows, space, Page Up and Page
/// Down.
bool closesWaitingScreen(const tetherkit::TetherMessage& message);

/// True for the input messages that make the JPEG screen stream fast for a while.
bool boostsScreenStream(const tetherkit::TetherMessage& message);

/// Where each phone message goes. The host server calls `respond`, `handleRequest` and
/// `handleMessage` on the task that serves the phone; the router holds the components strongly
/// and the model weakly: work for the model is queued to the GUI thread only while a model is
/// attached, and such queued work is dropped with the model.
class HostRouter : public std::enable_shared_from_this<HostRouter> {
public:
    struct Options {
        /// Time of the stream boost; must outlive the router.
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        /// How long an input message keeps the JPEG stream fast.
        tetherkit::Clock::Duration boost = tetherkit::seconds(1.6);
        /// Threads for the slide probes and the script import, which may block.
        std::size_t backgroundThreads = 2;
    };

    HostRouter(HostComponents components, Options options);
    /// Waits for the background jobs that have started.
    ~HostRouter();
    HostRouter(const HostRouter&) = delete;
    HostRouter& operator=(const HostRouter&) = delete;

    /// The responder: answers `requestApps` at once, nothing else.
    std::optional<tetherkit::TetherMessage> respond(const tetherkit::TetherMessage& message);
    /// The request handler: true when it took the message.
    bool handleRequest(const tetherkit::TetherMessage& message, Reply reply);
    /// The message handler, for the messages the request handler declined.
    void handleMessage(const tetherkit::TetherMessage& message);
    /// GUI thread: the part of `handleMessage` that needs windows and the model.
    void dispatchOnMain(const tetherkit::TetherMessage& message);

    /// GUI thread. Work for the model reaches `model` from now on / no longer.
    void attach(HostModel* model);
    void detach();
    /// Any thread. Queues `work` to the GUI thread, where it runs with the model if one is
    /// still attached then.
    void withModel(std::function<void(HostModel&)> work);

private:
    void onMainThread(std::function<void()> work);
    void background(std::function<void()> work);

    const HostComponents components_;
    const Options options_;
    std::mutex modelLock_;
    HostModel* model_ = nullptr;
    boost::asio::thread_pool background_;
};

}  // namespace brindlecue
