/*
 * Exercises HostModel, the state behind the host's panel, with fake components, in-memory settings
 * and a hand-moved clock around a real server on the loopback address. Tests feed it in three
 * ways: events passed straight to handleEvent, messages given to its router, and a test phone that
 * pairs over the network. Much of the resulting work is queued for the main thread and runs only
 * inside drainMainQueue, processUntil or a spy's wait, so checks before and after such a call mean
 * different things. The fakes write to one shared journal, and comparing it whole after a clear
 * checks both which calls were made and their order.
 */
#include <gtest/gtest.h>

#include "Support/TempFolder.hpp"

#include <QSignalSpy>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BrindleCue/Host/DeckChoice.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Host/HostRouter.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "BrindleCue/Host/Fakes.hpp"
#include "BrindleCue/Host/TestPhone.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Relay/RelayDefaults.hpp"
#include "TetherKit/Support/Crypto.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::HostServer;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using namespace std::chrono_literals;

namespace {

// Settings kept in two maps, one per type, so the same key can hold a string and a boolean
// independently. The maps are keyed by std::string with the default ordering, which cannot search
// by string_view, hence the conversion on each access.
class MemoryDefaults final : public UserDefaults {
public:
    std::optional<std::string> string(std::string_view key) const override {
        auto it = strings.find(std::string(key));
        return it == strings.end() ? std::nullopt : std::optional(it->second);
    }
    // An absent key reads as false, so "never set" and "set to false" look the same here, unlike
    // string(), which returns nullopt.
    bool boolean(std::string_view key) const override {
        auto it = booleans.find(std::string(key));
        return it != booleans.end() && it->second;
    }
    void setString(std::string_view key, std::string_view value) override { strings[std::string(key)] = value; }
    void setBoolean(std::string_view key, bool value) override { booleans[std::string(key)] = value; }
    // The caller does not say which type the key had, so both maps are cleared of it.
    void remove(std::string_view key) override {
        strings.erase(std::string(key));
        booleans.erase(std::string(key));
    }
    std::map<std::string, std::string> strings;
    std::map<std::string, bool> booleans;
};

using Folder = brindlecue::testing::TempFolder;

// The members are the inputs of makeModel(), so a test changes the host name, address or tick
// interval before building the model; later changes to those have no effect on it. A model held in
// a test's local variable is destroyed before these members, which matters because it keeps a
// pointer to the clock.
class HostModelTest : public ::testing::Test {
protected:
    Folder folder;
    Fakes fakes;
    tetherkit::ManualClock clock;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::optional<std::string> hostName = "Mac de Ana";
    std::optional<boost::asio::ip::address> listenAddress = boost::asio::ip::make_address("127.0.0.1");
    // An hour means that no tick comes during a test unless it lowers this value, so the periodic
    // permission refresh cannot slip extra entries into the journal.
    std::chrono::milliseconds tickInterval = std::chrono::hours(1);

    // Each call builds a separate store over the same folder, so a phone trusted through one
    // instance is found by the model's own instance later.
    std::shared_ptr<tetherkit::PeerStore> makeStore() {
        return std::make_shared<tetherkit::PeerStore>(std::string(tetherkit::PeerStore::defaultService),
                                                      tetherkit::KeychainStore::platform(), folder.path());
    }

    std::unique_ptr<HostModel> makeModel() { return makeModel(fakes.components()); }
    std::unique_ptr<HostModel> makeModel(HostComponents components) {
        HostModel::Environment env;
        env.store = makeStore();
        env.hostName = std::make_shared<FixedHostName>(hostName);
        env.defaults = defaults;
        env.serverOptions.listenAddress = listenAddress;
        // The server and the model get the same clock, so one advance() moves time for both.
        env.serverOptions.clock = &clock;
        env.serverOptions.handshakeTimeout = 5s;
        env.clock = &clock;
        env.tickInterval = tickInterval;
        env.screenAspect = [] { return 1.6; };
        return std::make_unique<HostModel>(std::move(components), std::move(env));
    }

    // The status takes this text when the listening event is applied, or when a phone disconnects,
    // so after construction it marks the end of start-up.
    static bool ready(const HostModel& model) { return model.status() == "Pronto para parear ou conectar"; }
};

// A height of zero or below gives 16/9, about 1.778, instead of a division: (1920, 0) and (0, -5)
// both end there, whatever the width.
TEST(ScreenAspect, IsSixteenNinthsWithoutAHeight) {
    EXPECT_DOUBLE_EQ(aspectOf(1920, 1080), 1920.0 / 1080.0);
    EXPECT_DOUBLE_EQ(aspectOf(1920, 0), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(aspectOf(0, -5), 16.0 / 9.0);
}

TEST_F(HostModelTest, StartUpWiresTheComponentsInOrderAndStartsListening) {
    // Set before construction because the model refreshes permissions while it is being built;
    // trusted() is already true before an event has run.
    fakes.permissions->systemTrusted = true;
    auto model = makeModel();
    // Before any event has been applied.
    EXPECT_EQ(model->status(), "Iniciando…");
    EXPECT_TRUE(model->trusted());
    EXPECT_FALSE(model->canCaptureScreen());
    EXPECT_FALSE(model->hasPhone());
    EXPECT_FALSE(model->isPairing());
    EXPECT_FALSE(model->hasLastError());
    EXPECT_FALSE(model->hasLastCommand());
    EXPECT_FALSE(model->internetEnabled());
    EXPECT_EQ(model->relayURL().toStdString(), tetherkit::RelayDefaults::url);
    EXPECT_EQ(model->relayStatus(), "Desligado");
    EXPECT_FALSE(model->relayConnected());
    EXPECT_FALSE(model->lastCommandAt().has_value());
    EXPECT_EQ(model->displayName(), "Mac de Ana");
    ASSERT_NE(model->server(), nullptr);
    // The port is known as soon as the constructor returns, although the status still says it is
    // starting: the listening event is waiting in the main queue.
    EXPECT_TRUE(model->server()->port().has_value());
    EXPECT_EQ(fakes.journal->calls(),
              (std::vector<std::string>{"permissions.refresh", "scripts.setOnLocalChange", "audience.setSend",
                                        "presenters.setSend", "updates.check"}));

    // Running the queue applies the waiting events, and only then does the status change.
    ASSERT_TRUE(processUntil([&] { return ready(*model); }));
    // The relay's stop reports "Desligado" again; nothing else changes.
    EXPECT_EQ(model->relayStatus(), "Desligado");
    EXPECT_FALSE(model->relayConnected());

    // The broadcast functions handed out reach the server (no phone: dropped quietly).
    ASSERT_TRUE(fakes.audience->send);
    fakes.audience->send(message::AudienceInfo{""});
}

TEST_F(HostModelTest, ReadsTheRelaySettingsAndNamesItselfMacWithoutAName) {
    defaults->setBoolean("internetEnabled", true);
    defaults->setString("relayURL", "wss://relay.example.org");
    // With no host name, both the model and the server it creates fall back to "Mac".
    hostName.reset();
    auto model = makeModel();
    EXPECT_TRUE(model->internetEnabled());
    EXPECT_EQ(model->relayURL(), "wss://relay.example.org");
    EXPECT_EQ(model->displayName(), "Mac");
    EXPECT_EQ(model->server()->displayName(), "Mac");
}

TEST_F(HostModelTest, AListenerFailureShowsTheErrorAndStillLoadsThePeers) {
    auto phone = tetherkit::Identity::generate();
    // Trusted before the model exists, so the peer can only reach it by being loaded from the
    // folder, which must happen even though listening fails.
    makeStore()->trust(phone.publicKeyData(), "iPhone de Bia");
    // An address of the documentation range is never this machine's: the bind fails.
    listenAddress = boost::asio::ip::make_address("192.0.2.1");
    auto model = makeModel();
    EXPECT_TRUE(model->status().startsWith("Erro: ")) << model->status().toStdString();
    // "Erro: " is six characters long, so a greater size proves that a reason follows the prefix.
    EXPECT_GT(model->status().size(), 6);
    ASSERT_EQ(model->peers().size(), 1u);
    EXPECT_EQ(model->peers()[0].name, "iPhone de Bia");
    ASSERT_NE(model->server(), nullptr);
    // Only a later event changes the status.
    drainMainQueue();
    EXPECT_TRUE(model->status().startsWith("Erro: "));
    model->handleEvent(HostServer::Event::listening());
    EXPECT_EQ(model->status(), "Pronto para parear ou conectar");
}

TEST_F(HostModelTest, EventsChangeTheStateTheyNameAndNothingElse) {
    auto model = makeModel();
    // Start-up events still in the queue would overwrite the status in the middle of the sequence
    // below, so they are applied first.
    drainMainQueue();
    model->startPairing();
    ASSERT_TRUE(model->isPairing());
    fakes.journal->clear();
    using E = HostServer::Event;

    model->handleEvent(E::failed("Address in use"));
    EXPECT_EQ(model->status(), "Erro: Address in use");
    model->handleEvent(E::listening());
    EXPECT_EQ(model->status(), "Pronto para parear ou conectar");

    // A rejection fills the last error and leaves the status alone, both here and while a phone is
    // connected.
    model->handleEvent(E::rejected("Código incorreto."));
    EXPECT_EQ(model->lastErrorText(), "Código incorreto.");
    EXPECT_EQ(model->status(), "Pronto para parear ou conectar");

    // A connection clears the error left by the rejection before it and starts the audience
    // component, the only journal entry so far.
    model->handleEvent(E::phoneConnected("iPhone de Ana"));
    EXPECT_EQ(model->status(), "Conectado: iPhone de Ana");
    EXPECT_EQ(model->phoneNameText(), "iPhone de Ana");
    EXPECT_FALSE(model->hasLastError());
    EXPECT_EQ(fakes.journal->calls(), std::vector<std::string>{"audience.start"});

    model->handleEvent(E::rejected("Este iPhone não está pareado."));
    EXPECT_EQ(model->status(), "Conectado: iPhone de Ana");
    EXPECT_EQ(model->lastErrorText(), "Este iPhone não está pareado.");

    model->handleEvent(E::relay(true, "Conectado ao relay"));
    EXPECT_TRUE(model->relayConnected());
    EXPECT_EQ(model->relayStatus(), "Conectado ao relay");
    EXPECT_EQ(model->status(), "Conectado: iPhone de Ana");

    // Pairing ends the open session and replaces the status, even though another phone's
    // connection was the last thing shown.
    model->handleEvent(E::paired("iPhone de Bia"));
    EXPECT_FALSE(model->isPairing());
    EXPECT_EQ(model->status(), "iPhone de Bia pareado");

    // Either phone's end lets go of the input it held, cleans up after the presenter, in order,
    // and clears the name.
    fakes.journal->clear();
    model->handleEvent(E::phoneConnected("iPhone de Bia"));
    // The error has to be set after the connection, since connecting clears it; it is there to
    // prove that a disconnection does not.
    model->handleEvent(E::rejected("Código incorreto."));
    // Drops the entries made by connecting, so that the list below holds the clean-up alone.
    fakes.journal->clear();
    model->handleEvent(E::phoneDisconnected());
    EXPECT_EQ(fakes.journal->calls(),
              (std::vector<std::string>{"input.phoneDisconnected", "annotations.close", "screen.stop", "focus.off",
                                        "magnifier.hide", "phoneCamera.hide", "captions.hide",
                                        "audienceCaptions.set "}));
    EXPECT_FALSE(model->hasPhone());
    EXPECT_EQ(model->status(), "Pronto para parear ou conectar");
    // The last error, the waiting screen and the blackout are left alone.
    EXPECT_EQ(model->lastErrorText(), "Código incorreto.");
}

TEST_F(HostModelTest, AnnotationsReachTheOverlayOnlyWhileTheModelExists) {
    auto model = makeModel();
    // Taken before the model is destroyed, because the test goes on using the router after that.
    auto router = model->router();
    const TetherMessage draw = message::Annotate{tetherkit::AnnotationCommand(tetherkit::AnnotationCommand::Clear{})};
    fakes.journal->clear();
    router->handleMessage(draw);
    drainMainQueue();
    // The input component gets the message first and the overlay second. After the reset only the
    // first entry remains, as the overlay's part depends on the model.
    EXPECT_EQ(fakes.journal->calls(), (std::vector<std::string>{"input.handle annotate", "annotations.handle"}));
    EXPECT_EQ(model->lastCommandText(), "desenho");
    model.reset();
    fakes.journal->clear();
    router->handleMessage(draw);
    // Without running the queue, a missing overlay call would prove nothing: it could simply still
    // be waiting.
    drainMainQueue();
    EXPECT_EQ(fakes.journal->calls(), std::vector<std::string>{"input.handle annotate"});
}

TEST_F(HostModelTest, TheTickRefreshesPermissionsEveryTimeAndEndsAnExpiredPairing) {
    // Has to come before makeModel(), which copies the interval into the environment.
    tickInterval = 5ms;
    auto model = makeModel();
    QSignalSpy trustedSpy(model.get(), &HostModel::trustedChanged);
    QSignalSpy captureSpy(model.get(), &HostModel::canCaptureScreenChanged);
    // Unchanged values are announced on every tick.
    ASSERT_TRUE(processUntil([&] { return trustedSpy.count() >= 2 && captureSpy.count() >= 2; }));
    // Changes what the fake system reports, not the model; the new value becomes visible once a
    // tick refreshes the permissions.
    fakes.permissions->systemCapture = true;
    ASSERT_TRUE(processUntil([&] { return model->canCaptureScreen(); }));

    model->startPairing();
    ASSERT_TRUE(model->isPairing());
    auto code = model->pairingCode();
    EXPECT_EQ(code.size(), 6);
    // The spaces of the host name are percent-encoded: "Mac de Ana" becomes "Mac%20de%20Ana".
    EXPECT_EQ(model->pairingURL(), "brindlecue://pair?host=Mac%20de%20Ana&code=" + code);
    // Not yet expired: the ticks leave it.
    int before = trustedSpy.count();
    // Two more announcements, not one, so that at least one whole tick has run since pairing
    // began.
    ASSERT_TRUE(processUntil([&] { return trustedSpy.count() >= before + 2; }));
    EXPECT_TRUE(model->isPairing());

    // Ticks come from a real timer but expiry is judged by the manual clock. Moving it one second
    // past the lifetime lets the next tick end the session at once.
    clock.advance(tetherkit::seconds(tetherkit::PairingSession::defaultTimeToLive + 1));
    ASSERT_TRUE(processUntil([&] { return !model->isPairing(); }));
    EXPECT_EQ(model->server()->pairing(), nullptr);
}

// Times counted from the click: the scroll at 0.2 s is ignored, the paste at 0.4 s has no text but
// restarts the window, the scrolls at 0.6 s and 0.7 s are 0.2 s and exactly 0.3 s after it and are
// ignored, and the media key at 0.701 s is shown.
TEST_F(HostModelTest, TheLastCommandLineChangesAtMostEveryThreeTenthsOfASecond) {
    auto model = makeModel();
    // Dereferences the optional, so it may be called only after a first command has been noted.
    auto at = [&] { return *model->lastCommandAt(); };
    model->noteCommand(message::Click{});
    EXPECT_EQ(model->lastCommandText(), "clique");
    auto first = at();
    clock.advance(200ms);
    model->noteCommand(message::Scroll{});
    EXPECT_EQ(model->lastCommandText(), "clique");
    EXPECT_EQ(at(), first);
    clock.advance(200ms);  // 0.4 s after the click: a message without a text moves the time only
    model->noteCommand(message::PasteText{"x"});
    EXPECT_EQ(model->lastCommandText(), "clique");
    EXPECT_EQ(at(), clock.now());
    clock.advance(200ms);
    model->noteCommand(message::Scroll{});
    EXPECT_EQ(model->lastCommandText(), "clique");
    clock.advance(100ms);  // exactly 0.3 s: still inside the window
    model->noteCommand(message::Scroll{});
    EXPECT_EQ(model->lastCommandText(), "clique");
    clock.advance(1ms);
    model->noteCommand(message::Media{tetherkit::MediaKey::next});
    EXPECT_EQ(model->lastCommandText(), "mídia: next");
}

TEST_F(HostModelTest, TheMainThreadPartNotesTheCommandUnlessTheModelIsGone) {
    auto model = makeModel();
    auto router = model->router();
    router->handleMessage(message::Click{tetherkit::MouseButton::left, 1});
    // handleMessage only queues the note; the model changes when the main queue runs.
    EXPECT_FALSE(model->hasLastCommand());
    drainMainQueue();
    EXPECT_EQ(model->lastCommandText(), "clique");

    model.reset();
    router->handleMessage(message::Caption{"fim"});
    drainMainQueue();
    // The shared windows still get the caption.
    auto calls = fakes.journal->calls();
    // Searches instead of comparing the whole list, because the journal was not cleared and also
    // holds the start-up calls and the messages' other entries.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "captions.show fim"), calls.end());
}

TEST_F(HostModelTest, FocusReadinessPollStopsAtTheFirstInstalledAnswer) {
    auto model = makeModel();
    // Start-up makes one readiness check of its own. Waiting for it fixes the count at 1, so the
    // poll's checks can be numbered from 2.
    ASSERT_TRUE(processUntil([&] { return fakes.focus->checks.load() == 1; }));
    drainMainQueue();
    EXPECT_FALSE(model->focusReady());
    // Checks 2 and 3 answer no and check 4 answers yes, which leaves 27 of the 30 attempts unused.
    fakes.focus->installedAtCheck = 4;  // installed from the poll's third attempt on
    model->pollFocusReady(30, 1ms);
    ASSERT_TRUE(processUntil([&] { return model->focusReady(); }));
    // Gives a further attempt, were one scheduled, a chance to run and raise the count before it
    // is compared.
    for (int i = 0; i < 20; ++i) drainMainQueue();
    EXPECT_EQ(fakes.focus->checks.load(), 4);
}

TEST_F(HostModelTest, FocusReadinessPollGivesUpAfterItsAttempts) {
    auto model = makeModel();
    ASSERT_TRUE(processUntil([&] { return fakes.focus->checks.load() == 1; }));
    model->pollFocusReady(5, 1ms);
    // One check from start-up plus the five attempts make six.
    ASSERT_TRUE(processUntil([&] { return fakes.focus->checks.load() == 6; }));
    for (int i = 0; i < 20; ++i) drainMainQueue();
    EXPECT_EQ(fakes.focus->checks.load(), 6);
    EXPECT_FALSE(model->focusReady());
}

TEST_F(HostModelTest, PanelActions) {
    auto model = makeModel();
    model->handleEvent(HostServer::Event::rejected("x"));
    model->startPairing();
    EXPECT_TRUE(model->isPairing());
    // Starting to pair clears the error set by the rejection two lines earlier.
    EXPECT_FALSE(model->hasLastError());
    // Model and server must hold the same session, so that the code shown is the one the server
    // accepts; cancelling then has to clear both.
    EXPECT_EQ(model->server()->pairing(), model->pairing());
    model->cancelPairing();
    EXPECT_FALSE(model->isPairing());
    EXPECT_EQ(model->server()->pairing(), nullptr);

    fakes.journal->clear();
    // Each request refreshes first and then decides. Without the permission it resets the old
    // entry before asking; in the third call the refresh finds the permission granted, so it asks
    // without a reset.
    model->requestAccessibility();
    model->requestScreenRecording();
    fakes.permissions->systemTrusted = true;
    model->requestAccessibility();
    EXPECT_EQ(fakes.journal->calls(),
              (std::vector<std::string>{"permissions.refresh", "permissions.reset Accessibility",
                                        "permissions.requestAccessibility", "permissions.refresh",
                                        "permissions.reset ScreenCapture", "permissions.requestScreenRecording",
                                        "permissions.refresh", "permissions.requestAccessibility"}));

    QSignalSpy deck(model.get(), &HostModel::deckChanged);
    // Changed behind the model's back, so no signal is sent; the model still reports the file
    // because it asks the component on each query. The single count below therefore comes from
    // clearDeck().
    fakes.deck->path = "/home/ana/Palestras/Abertura da conferência.pdf";
    EXPECT_TRUE(model->hasDeck());
    EXPECT_EQ(model->deckFileName(), "Abertura da conferência.pdf");
    model->clearDeck();
    EXPECT_EQ(deck.count(), 1);
    EXPECT_FALSE(model->hasDeck());

    QSignalSpy login(model.get(), &HostModel::launchAtLoginChanged);
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_EQ(login.count(), 1);

    QSignalSpy update(model.get(), &HostModel::updateChanged);
    EXPECT_FALSE(model->hasUpdate());
    fakes.updates->offer = UpdateChecking::Available{"1.10", "https://example.org/d"};
    // Calling an empty std::function throws, so the test stops here if the model did not leave a
    // callback with the update check.
    ASSERT_TRUE(fakes.updates->pending);
    // Plays the answer of the update check; until it runs, the offer set above has not been
    // announced.
    fakes.updates->pending();
    EXPECT_EQ(update.count(), 1);
    EXPECT_TRUE(model->hasUpdate());
    EXPECT_EQ(model->updateVersion(), "1.10");
    EXPECT_EQ(model->updateURL(), "https://example.org/d");

    // Each action of the presentation row and of the update link reaches its component.
    fakes.journal->clear();
    model->chooseDeck();
    model->openUpdate();
    model->clearDeck();
    EXPECT_EQ(fakes.journal->calls(), (std::vector<std::string>{"deck.choose", "updates.open", "deck.clear"}));
}

// The model over the real presentation choice: a file picked through the dialog seam shows by
// its name, clearing forgets it and its stored path, and the panel hears of both.
TEST_F(HostModelTest, TheChosenPresentationFollowsTheRealChoice) {
    // The dash and accents check that a non-ASCII name survives the trip through the path, the
    // stored setting and the panel's text.
    const auto file = folder.path() / "Aula 3 — revisão.pdf";
    std::ofstream(file) << "%PDF-1.4";
    auto deckDefaults = std::make_shared<FakeUserDefaults>();
    // The folders all lie in the test's own folder, and a fixed answer replaces the file dialog,
    // so choosing needs no user.
    DeckChoice::Services services;
    services.defaults = deckDefaults;
    services.workspace = std::make_shared<FakeWorkspace>();
    services.runner = std::make_shared<FakeScriptRunner>();
    services.caches = folder.path() / "cache";
    services.home = folder.path();
    services.temporary = folder.path();
    services.pickFile = [file] { return std::optional<std::filesystem::path>(file); };
    auto components = fakes.components();
    components.deck = std::make_shared<DeckChoice>(std::move(services));
    auto model = makeModel(std::move(components));

    QSignalSpy changed(model.get(), &HostModel::deckChanged);
    EXPECT_FALSE(model->hasDeck());
    EXPECT_EQ(model->deckFileName(), "");
    model->chooseDeck();
    // wait() counts only signals sent after it starts, so the choice must be completed through the
    // event loop and not inside chooseDeck().
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(model->hasDeck());
    EXPECT_EQ(model->deckFileName(), "Aula 3 — revisão.pdf");
    EXPECT_EQ(deckDefaults->string("deckFilePath"), file.string());

    model->clearDeck();
    // Clearing announces itself before returning: the count is 2 with no event processing in
    // between.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(model->hasDeck());
    EXPECT_EQ(model->deckFileName(), "");
    EXPECT_EQ(deckDefaults->string("deckFilePath"), std::nullopt);
}

TEST_F(HostModelTest, APhonePairsIsGreetedAndItsAppListComesFromTheResponderOnly) {
    // The fake's answers are set before the phone connects, since the scripts are part of the
    // greeting.
    fakes.input->apps = {{"Calculadora", "org.gnome.Calculator.desktop"}};
    fakes.scripts->snapshot = "[{\"name\":\"Abertura\"}]";
    auto model = makeModel();
    ASSERT_TRUE(processUntil([&] { return ready(*model); }));
    model->startPairing();
    TestPhone phone;
    ASSERT_TRUE(phone.pair(*model->server()->port(), model->pairingCode().toStdString()));
    // The greeting is four messages in a fixed order: host information, screen aspect, wake
    // information and scripts. Later messages are therefore found from index 4 on.
    ASSERT_TRUE(phone.waitFor(4));
    auto greeting = phone.received();
    ASSERT_GE(greeting.size(), 4u);
    EXPECT_TRUE(greeting[0].is<message::HostInfo>());
    // 1.6 is the value returned by the screenAspect function set in makeModel().
    EXPECT_EQ(greeting[1], TetherMessage(message::ScreenAspect{1.6}));
    EXPECT_EQ(greeting[2], TetherMessage(message::WakeInfo{{"a4:83:e7:00:11:22"}}));
    auto snapshot = tetherkit::asBytes(fakes.scripts->snapshot);
    EXPECT_EQ(greeting[3], TetherMessage(message::Scripts{tetherkit::Bytes(snapshot.begin(), snapshot.end())}));
    ASSERT_TRUE(processUntil([&] { return model->hasPhone(); }));
    EXPECT_EQ(model->phoneNameText(), "iPhone de Ana");
    EXPECT_EQ(model->status(), "Conectado: iPhone de Ana");
    EXPECT_FALSE(model->isPairing());
    EXPECT_EQ(model->peerCount(), 1);

    fakes.journal->clear();
    phone.send(message::RequestApps{});
    ASSERT_TRUE(phone.waitFor(5));
    EXPECT_EQ(phone.received()[4], TetherMessage(message::AppList{fakes.input->apps}));
    drainMainQueue();
    // No entry for handling the message itself appears, so the request was answered directly and
    // not passed on as input.
    EXPECT_EQ(fakes.journal->calls(), std::vector<std::string>{"input.installedApps"});

    // A local edit of the scripts reaches the phone.
    auto edited = tetherkit::asBytes("[]");
    // Calls the function the model gave to the scripts component at start-up, as a local edit
    // would.
    fakes.scripts->onLocalChange(tetherkit::Bytes(edited.begin(), edited.end()));
    ASSERT_TRUE(phone.waitFor(6));
    EXPECT_EQ(phone.received()[5], TetherMessage(message::Scripts{tetherkit::Bytes(edited.begin(), edited.end())}));

    // Forgetting the phone closes its channel; its end arrives as a disconnection.
    model->forget(model->peers()[0].key);
    // The peer leaves the list at once, while the phone's disconnection comes later as an event
    // and has to be waited for.
    EXPECT_EQ(model->peerCount(), 0);
    ASSERT_TRUE(processUntil([&] { return phone.ended() && !model->hasPhone(); }));
    EXPECT_EQ(model->status(), "Pronto para parear ou conectar");
}

}  // namespace
