// The audience components destroyed on the GUI thread while their work is still out on other
// threads: requests on the server's network thread, deck pages loading and slides rendering on
// the deck thread, slide probes and the PDF read on the pool. `make stress` runs this suite in a
// build with AddressSanitizer, where a worker that touches a component after it is gone fails.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <QEvent>
#include <QGuiApplication>

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../LoopbackHttp.hpp"
#include "BrindleCue/Audience/AudienceComponents.hpp"
#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "Support/PdfFixtures.hpp"
#include "Support/QtTestApplication.hpp"
#include "Support/SpinUntil.hpp"
#include "Support/TestPath.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"

namespace brindlecue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::spinUntil;

/// The test program's application object. Qt shows `compressEvent` every event posted to an
/// object that already has one waiting, on the thread that posts it: there the test sees which
/// object a worker thread hands its result to.
class WatchingApplication final : public QGuiApplication {
public:
    WatchingApplication(int& argc, char** argv) : QGuiApplication(argc, argv), gui_(std::this_thread::get_id()) {}

    void startWatching() {
        std::scoped_lock lock(mutex_);
        watching_ = true;
        posts_.clear();
    }
    /// Waits (without running events) until workers have posted `count` events while watched.
    bool awaitWorkerPosts(std::size_t count) {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, 20s, [&] { return posts_.size() >= count; });
    }
    /// The receivers of the events workers posted while watched; never dereferenced.
    std::vector<const void*> stopWatching() {
        std::scoped_lock lock(mutex_);
        watching_ = false;
        return posts_;
    }

protected:
    bool compressEvent(QEvent* event, QObject* receiver, QPostEventList* list) override {
        // Called with Qt's queue lock held: note the address and nothing more.
        if (std::this_thread::get_id() != gui_) {
            std::scoped_lock lock(mutex_);
            if (watching_) {
                posts_.push_back(receiver);
                seen_.notify_all();
            }
        }
        return QGuiApplication::compressEvent(event, receiver, list);
    }

private:
    const std::thread::id gui_;
    std::mutex mutex_;
    std::condition_variable seen_;
    bool watching_ = false;
    std::vector<const void*> posts_;
};

class WatchingEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        app = makeTestApplication<WatchingApplication>();
    }
    void TearDown() override { delete app; }
    static inline WatchingApplication* app = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WatchingEnvironment);

/// Holds a worker until the test lets it go.
class Gate {
public:
    void open() {
        {
            std::scoped_lock lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

/// A request whose client waits on a thread of its own for the server to answer or close.
class PendingRequest {
public:
    PendingRequest(std::uint16_t port, std::string target)
        : thread_([port, target = std::move(target)] {
              boost::asio::io_context context;
              boost::asio::ip::tcp::socket socket(context);
              boost::system::error_code error;
              socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
              if (error) return;  // the server is gone already
              timeval limit{20, 0};
              ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
              boost::asio::write(socket, boost::asio::buffer(testing::request("GET", target)), error);
              std::array<char, 4096> chunk{};
              while (::recv(socket.native_handle(), chunk.data(), chunk.size(), 0) > 0) {
              }
          }) {}
    ~PendingRequest() { thread_.join(); }

private:
    std::thread thread_;
};

/// One set of audience components on 127.0.0.1, its slide probe and deck export held by gates.
class Audience {
public:
    explicit Audience(fs::path deck) : deck_(std::move(deck)) {
        AudienceSetup setup;
        setup.listenAddress = boost::asio::ip::make_address("127.0.0.1");
        setup.basePort = 0;
        setup.localIPv4Address = [] { return std::optional<std::string>("127.0.0.1"); };
        setup.services.currentSlideInfo = [probe = probe_] {
            probe->pass();
            return tetherkit::message::SlideInfo{1, 3, ""};
        };
        setup.services.deckPDF = [exports = exports_](auto done) {
            std::scoped_lock lock(exports->mutex);
            exports->waiting.push_back(std::move(done));
        };
        setup.services.canCaptureScreen = [] { return false; };
        home_ = installAudienceComponents(components_, std::move(setup));
        hub_ = dynamic_cast<AudienceHub*>(components_.audience.get());
        live_ = dynamic_cast<AudienceLive*>(components_.audienceCaptions.get());
    }

    ~Audience() {
        destroy();
        // Whatever the workers still hand over is dropped once it reaches the GUI thread.
        QCoreApplication::sendPostedEvents();
    }

    AudienceHub* hub() const { return hub_; }
    AudienceLive* live() const { return live_; }
    std::uint16_t port() const { return *hub_->port(); }

    /// Starts the server, then asks for the state once, as an open page does.
    void open() {
        home_->start();
        ASSERT_TRUE(spinUntil([&] { return hub_->port().has_value(); }));
        EXPECT_EQ(testing::exchange(port(), testing::request("GET", "/state?v=visitor")).status, 200);
    }

    /// Shares the slides with the download: the export and the first probe start and wait.
    void shareSlides() {
        hub_->handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::Slides{{true, true, false}}));
        std::scoped_lock lock(exports_->mutex);
        ASSERT_EQ(exports_->waiting.size(), 1u);
    }

    void releaseProbes() { probe_->open(); }

    /// Ends the deck export on a thread of its own, with the deck or none; the page count is
    /// read on the deck thread first.
    void finishExport(bool withDeck) {
        std::function<void(std::optional<fs::path>, std::string)> done;
        {
            std::scoped_lock lock(exports_->mutex);
            ASSERT_FALSE(exports_->waiting.empty());
            done = exports_->waiting.front();
        }
        exporters_.emplace_back([done, withDeck, deck = deck_] {
            done(withDeck ? std::optional(deck) : std::nullopt, "Deck");
        });
    }

    /// The components go, as at quit; the workers keep running.
    void destroy() {
        probe_->open();
        home_.reset();
        components_.audience.reset();
        components_.audienceCaptions.reset();
        hub_ = nullptr;
        live_ = nullptr;
        for (auto& exporter : exporters_) exporter.join();
        exporters_.clear();
        std::scoped_lock lock(exports_->mutex);
        exports_->waiting.clear();
    }

private:
    struct Exports {
        std::mutex mutex;
        std::vector<std::function<void(std::optional<fs::path>, std::string)>> waiting;
    };

    fs::path deck_;
    std::shared_ptr<Gate> probe_ = std::make_shared<Gate>();
    std::shared_ptr<Exports> exports_ = std::make_shared<Exports>();
    std::vector<std::thread> exporters_;
    HostComponents components_;
    std::shared_ptr<AudienceHome> home_;
    AudienceHub* hub_ = nullptr;
    AudienceLive* live_ = nullptr;
};

class AudienceTeardown : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testing::testPath("teardown");
        fs::remove_all(root_);
        fs::create_directories(root_);
        testing::writeFixturePDF(root_ / "deck.pdf");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

// A worker hands its result to the application object, never to the component it is for: a
// component can be destroyed on the GUI thread at the very moment a worker posts to it, and
// Qt's post then writes into freed memory. With one event already waiting on every object a
// worker could post to, Qt shows the test each further post.
TEST_F(AudienceTeardown, WorkersHandTheirResultsOverThroughTheApplicationObjectOnly) {
    std::optional<PendingRequest> request;
    std::vector<const void*> posts;
    {
        Audience audience(root_ / "deck.pdf");
        audience.open();
        audience.shareSlides();
        QObject* objects[] = {qApp, audience.hub(), audience.live()};
        for (QObject* object : objects) QCoreApplication::postEvent(object, new QEvent(QEvent::User));
        WatchingEnvironment::app->startWatching();
        audience.releaseProbes();                          // the pool
        audience.finishExport(false);                      // a thread of the presentation's
        request.emplace(audience.port(), "/state?v=late");  // the server's network thread
        ASSERT_TRUE(WatchingEnvironment::app->awaitWorkerPosts(3));
        posts = WatchingEnvironment::app->stopWatching();
        // Destroyed with the three results still waiting for the GUI thread.
    }
    request.reset();
    for (const void* receiver : posts)
        EXPECT_EQ(receiver, static_cast<const void*>(qApp)) << "a worker posted to a component itself";
}

// Work out on every thread when the components go: the deck being loaded again, the page being
// rendered, the PDF being read, requests being read and routed. Nothing may touch a component
// after it is gone (AddressSanitizer), and nothing may hang.
TEST_F(AudienceTeardown, ComponentsDestroyedWithRequestsDeckPagesAndRendersInFlight) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<PendingRequest>> requests;
        {
            Audience audience(root_ / "deck.pdf");
            audience.open();
            audience.shareSlides();
            audience.finishExport(true);
            ASSERT_TRUE(spinUntil([&] { return audience.live()->deckState() == AudienceLive::DeckState::ready; }));
            // The probe answers slide 1: its page is rendered on the deck thread.
            audience.releaseProbes();
            ASSERT_TRUE(spinUntil([&] { return !audience.live()->probing(); }));
            for (int i = 0; i < 4; ++i)
                requests.push_back(std::make_unique<PendingRequest>(audience.port(), "/state?v=r" + std::to_string(i)));
            if (round % 2 == 1) {
                // Some of the requests are on the GUI thread's doorstep, not only on the wire.
                QCoreApplication::processEvents();
            }
            audience.finishExport(true);  // a second load of the deck, on the deck thread
        }
        requests.clear();
    }
}

}  // namespace
}  // namespace brindlecue
