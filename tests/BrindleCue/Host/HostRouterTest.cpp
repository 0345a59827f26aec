/*
 * Drives HostRouter with messages as a phone would send them and checks which collaborators it
 * reaches, in what order and on which side of the hand-over to the GUI thread. The routing table
 * and most single tests put fakes behind the router. The fakes write their calls to one shared
 * journal, which is compared before and after the main queue is drained. The reply tests collect
 * what goes back over a fake connection, and wait for it, since part of it is sent after the
 * handler has returned. Further down, a real file receiver and a real screen streamer stand behind
 * the router to show how two connections are kept apart, and the last test checks the labels of
 * commands.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "BrindleCue/Host/HostRouter.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "BrindleCue/Host/FileReceiver.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/ScreenTestSupport.hpp"
#include "Support/FakeConnection.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using namespace std::chrono_literals;

namespace {

/// One phone's connection: collects its replies from any thread.
class Replies {
public:
    // Each call asks the same connection for its reply, so messages handled with separate results
    // of this method still count as coming from one phone. The file test depends on that: it calls
    // this anew for each chunk.
    Reply function() const { return connection_->reply(); }
    std::vector<TetherMessage> messages() const { return connection_->messages(); }
    // Names stand in the order of messages(), so an index found here also fits there, provided no
    // reply arrives between the two calls: each call takes its own snapshot.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& m : messages()) out.push_back(kindName(m));
        return out;
    }
    void hangUp() const { connection_->close(); }

private:
    // Held by pointer, so the const methods can still close it, and tests can keep `const
    // Replies*` next to the messages to send.
    const std::shared_ptr<testsupport::FakeConnection> connection_ = testsupport::FakeConnection::make();
};

// One row of the routing table. Both call lists are compared whole, so a missing call, an extra
// one or a swapped pair fails the row.
struct Route {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores, as GoogleTest demands.
    std::string name;
    TetherMessage message;
    // What handleRequest must return: true ends the delivery there, false sends the message on to
    // handleMessage.
    bool handled;
    std::vector<std::string> onTask;  // calls made before the handlers returned, in order
    std::vector<std::string> onMain;  // calls made by the queued GUI-thread work, in order
};

// Shared by the screen and camera rows, which check that the right component was called and not
// the values it was given.
tetherkit::ScreenRequest once() { return {tetherkit::ScreenRequest::Mode::once, 800, 0.6, 0, std::nullopt}; }

std::vector<Route> routes() {
    using tetherkit::AnnotationCommand;
    using tetherkit::AudienceCommand;
    return {
        {"mouseMove", message::MouseMove{1, 2}, false, {"input.handle mouseMove"}, {}},
        {"mouseButton", message::MouseButton{tetherkit::MouseButton::left, true}, false,
         {"input.handle mouseButton", "screen.boost"}, {}},
        {"click", message::Click{tetherkit::MouseButton::left, 1}, false, {"input.handle click", "screen.boost"}, {}},
        {"scroll", message::Scroll{0, 3}, false, {"input.handle scroll", "screen.boost"}, {}},
        {"keyDownArrow", message::Key{124, true, 0}, false, {"recorder.capture", "input.handle key", "screen.boost"},
         {"waiting.close"}},
        {"keyDownReturn", message::Key{36, true, 0}, false, {"recorder.capture", "input.handle key", "screen.boost"}, {}},
        {"keyUpArrow", message::Key{124, false, 0}, false, {"input.handle key", "screen.boost"}, {}},
        {"text", message::Text{"oi"}, false, {"input.handle text", "screen.boost"}, {}},
        {"media", message::Media{tetherkit::MediaKey::next}, false, {"input.handle media", "screen.boost"}, {}},
        {"system", message::System{tetherkit::SystemCommand::lockScreen}, false, {"input.handle system", "screen.boost"}, {}},
        {"launchApp", message::LaunchApp{"org.gnome.Calculator.desktop"}, false, {"input.handle launchApp", "screen.boost"}, {}},
        {"pasteText", message::PasteText{"x"}, false, {"input.handle pasteText", "screen.boost"}, {}},
        {"shortcut", message::Shortcut{"c", 0x100000}, false, {"recorder.capture", "input.handle shortcut", "screen.boost"}, {}},
        {"mouseTo", message::MouseTo{0.5, 0.5}, false, {"input.handle mouseTo", "screen.boost"}, {}},
        {"setClipboard", message::SetClipboard{"x"}, false, {"input.handle setClipboard"}, {}},
        {"openURL", message::OpenURL{"https://example.org"}, false, {"input.handle openURL"}, {}},
        {"fileBegin", message::FileBegin{"1", "a.txt", 3}, true, {"files.handle fileBegin"}, {}},
        {"fileChunk", message::FileChunk{"1", 0, {}}, true, {"files.handle fileChunk"}, {}},
        {"fileEnd", message::FileEnd{"1"}, true, {"files.handle fileEnd"}, {}},
        {"blackoutOn", message::Blackout{true}, true, {}, {"blackout.on"}},
        {"blackoutOff", message::Blackout{false}, true, {}, {"blackout.off"}},
        {"screenRequest", message::ScreenRequest{once()}, true, {"screen.handle"}, {}},
        {"cameraRequest", message::CameraRequest{once()}, true, {"camera.handle"}, {}},
        {"scripts", message::Scripts{tetherkit::Bytes{std::byte{'['}, std::byte{']'}}}, true, {"scripts.decode"},
         {"scripts.merge []"}},
        {"scriptsUndecodable", message::Scripts{tetherkit::Bytes{std::byte{'x'}}}, true, {"scripts.decode"}, {}},
        // No model in this table: the overlay is the model's, so it is skipped (see the model's test).
        {"annotate", message::Annotate{AnnotationCommand(AnnotationCommand::Clear{})}, false, {"input.handle annotate"},
         {}},
        {"requestClipboard", message::RequestClipboard{}, true, {}, {}},
        {"presentModeOn", message::PresentMode{true}, false, {"input.handle presentMode"}, {"focus.on"}},
        {"presentModeOff", message::PresentMode{false}, false, {"recorder.export quiet", "input.handle presentMode"},
         {"focus.off"}},
        {"magnify", message::Magnify{0.5, 0.5, 2}, false, {"input.handle magnify"}, {"magnifier.update"}},
        {"phoneCamera", message::PhoneCamera{{}, 1}, false, {"input.handle phoneCamera"}, {"phoneCamera.show"}},
        {"caption", message::Caption{"olá"}, false, {"input.handle caption"},
         {"captions.show olá", "audienceCaptions.set olá"}},
        {"audience", message::Audience{AudienceCommand(AudienceCommand::ShowQR{true})}, false, {"input.handle audience"},
         {"audience.handle"}},
        {"presenter", message::Presenter{"Ana", true}, false, {"input.handle presenter"}, {"presenters.note Ana"}},
        {"waitingScreen", message::WaitingScreen{{"Já começa", 60, true}}, true, {}, {"waiting.show Já começa"}},
        {"startPresentation", message::StartPresentation{}, true, {"deck.start"}, {"waiting.close"}},
        {"requestDeck", message::RequestDeck{}, true, {"deck.send"}, {}},
        {"exportAnnotations", message::ExportAnnotations{}, true, {"recorder.export"}, {}},
        {"closeWaitingScreen", message::CloseWaitingScreen{}, true, {}, {"waiting.close"}},
        {"requestApps", message::RequestApps{}, false, {"input.handle requestApps"}, {}},
        {"pong", message::Pong{}, false, {"input.handle pong"}, {}},
        {"notice", message::Notice{"x"}, false, {"input.handle notice"}, {}},
        {"slideInfo", message::SlideInfo{1, 2, ""}, false, {"input.handle slideInfo"}, {}},
    };
}

// GoogleTest builds a new fixture for each test and each table row, so journal, clock and router
// start fresh every time.
class HostRouterTest : public ::testing::Test {
protected:
    Fakes fakes;
    tetherkit::ManualClock clock;
    // Declared after the fakes and the clock because it is built from both and keeps a plain
    // pointer to the clock. Members are destroyed in reverse order, so the router goes first.
    std::shared_ptr<HostRouter> router =
        std::make_shared<HostRouter>(fakes.components(), HostRouter::Options{.clock = &clock});

    /// The server's road for one message: request handler, and the message handler when it
    /// declined.
    bool deliver(const TetherMessage& m, Reply reply = {}) {
        // The reply is moved into the request handler, so handleMessage works without one. Tests
        // that look at answers call handleRequest themselves with a reply from Replies.
        bool handled = router->handleRequest(m, std::move(reply));
        if (!handled) router->handleMessage(m);
        return handled;
    }
};

class RoutingTable : public HostRouterTest, public ::testing::WithParamInterface<Route> {};

// Checks each row in two steps. Nothing runs the main queue between delivery and the first
// comparison, so a GUI-thread call made too early shows up in the wrong list.
TEST_P(RoutingTable, ReachesItsHandlers) {
    const auto& route = GetParam();
    EXPECT_EQ(deliver(route.message), route.handled);
    // Before the GUI thread runs: only the connection task's work.
    EXPECT_EQ(fakes.journal->calls(), route.onTask);
    // Without this the second comparison would also see the calls of the first step.
    fakes.journal->clear();
    drainMainQueue();
    EXPECT_EQ(fakes.journal->calls(), route.onMain);
}

// Names each instance after its row instead of its index, so a failure reads as
// ReachesItsHandlers/keyDownArrow and rows can be moved without renaming tests.
INSTANTIATE_TEST_SUITE_P(PhoneCases, RoutingTable, ::testing::ValuesIn(routes()),
                         [](const auto& row) { return row.param.name; });

// respond() returns an optional: a value is the answer itself, and an empty one means the
// responder has none to give. Clipboard and slide requests stay empty here because their answers
// go out through the reply given to handleRequest.
TEST_F(HostRouterTest, TheResponderAnswersOnlyTheApplicationList) {
    fakes.input->apps = {{"Calculadora", "org.gnome.Calculator.desktop"}};
    auto answer = router->respond(message::RequestApps{});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, TetherMessage(message::AppList{fakes.input->apps}));
    for (const TetherMessage& other : {TetherMessage(message::RequestClipboard{}), TetherMessage(message::MouseMove{}),
                                       TetherMessage(message::RequestSlideInfo{})})
        EXPECT_FALSE(router->respond(other).has_value()) << kindName(other);
}

// The deadline is the time of the latest input plus 1.6 seconds. Exact comparison works because
// the manual clock stands still between the delivery and the check.
TEST_F(HostRouterTest, InputMovesTheBoostDeadlineButPointerMovesDoNot) {
    deliver(message::MouseMove{3, 4});
    EXPECT_FALSE(fakes.screen->boostUntil.has_value());
    // A release is enough to boost; the key need not be pressed.
    deliver(message::Key{36, false, 0});
    ASSERT_TRUE(fakes.screen->boostUntil.has_value());
    EXPECT_EQ(*fakes.screen->boostUntil, clock.now() + tetherkit::seconds(1.6));
    clock.advance(1s);
    deliver(message::MouseTo{0.1, 0.2});
    // Counted again from the newer input: one second has passed, so the deadline is now 2.6
    // seconds after the key event, not 1.6.
    EXPECT_EQ(*fakes.screen->boostUntil, clock.now() + tetherkit::seconds(1.6));
}

// Each row is checked twice, through the router and through closesWaitingScreen directly, so the
// rule and its use in the routing cannot drift apart.
TEST_F(HostRouterTest, OnlyPressedNavigationKeysCloseTheWaitingScreen) {
    struct Row {
        std::uint16_t code;
        bool pressed;
        bool closes;
    };
    // Seven codes close the screen when pressed. 124 and 49 come again as releases, which must not
    // close it, and 36, 53 and 0 must not even when pressed.
    const Row rows[] = {{123, true, true}, {124, true, true}, {125, true, true}, {126, true, true},
                        {49, true, true},  {116, true, true}, {121, true, true}, {36, true, false},
                        {53, true, false}, {124, false, false}, {49, false, false}, {0, true, false}};
    for (const auto& row : rows) {
        // The rows share one journal, so a close left from an earlier row would be found again in
        // this one.
        fakes.journal->clear();
        deliver(message::Key{row.code, row.pressed, 0});
        // The close is queued for the GUI thread and would be missing from the journal without
        // this.
        drainMainQueue();
        auto calls = fakes.journal->calls();
        bool closed = std::find(calls.begin(), calls.end(), "waiting.close") != calls.end();
        EXPECT_EQ(closed, row.closes) << "key " << row.code << " pressed " << row.pressed;
        EXPECT_EQ(closesWaitingScreen(message::Key{row.code, row.pressed, 0}), row.closes);
    }
}

// One request brings four replies by different roads: permissions at once, activeApp from the GUI
// thread, and slideInfo followed by showState from a background job. The test fixes just the parts
// of the order that must hold.
TEST_F(HostRouterTest, SlideInfoRepliesPermissionsBeforeReturningAndShowStateAfterItsSlideInfo) {
    fakes.permissions->systemTrusted = true;
    fakes.permissions->refresh();
    fakes.probes->slide = {4, 12, "notas"};
    fakes.probes->playing = true;
    // The front application is reported as activeApp, and with a presentation program in front
    // showState is sent as well. The next test leaves it unset and gets three replies.
    fakes.frontApp->front = "org.libreoffice.Impress.desktop";
    Replies replies;
    EXPECT_TRUE(router->handleRequest(message::RequestSlideInfo{}, replies.function()));
    // Right when the handler returns, `permissions` has left, and nothing from the GUI thread.
    auto atReturn = replies.kinds();
    // Has to stop the test when it fails, as front() on an empty vector is undefined.
    ASSERT_FALSE(atReturn.empty());
    EXPECT_EQ(atReturn.front(), "permissions");
    // Holds whatever the timing, since the GUI thread has not run yet. A slideInfo may already
    // have come from the background, so its absence is not checked.
    EXPECT_EQ(std::count(atReturn.begin(), atReturn.end(), "activeApp"), 0);
    EXPECT_EQ(replies.messages().front(), TetherMessage(message::Permissions{true, false}));

    // The wait must let GUI-thread work run, or activeApp would never arrive and the count would
    // stay at three.
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 4; }));
    auto all = replies.messages();
    auto kinds = replies.kinds();
    auto slide = std::find(kinds.begin(), kinds.end(), "slideInfo");
    auto show = std::find(kinds.begin(), kinds.end(), "showState");
    ASSERT_NE(slide, kinds.end());
    ASSERT_NE(show, kinds.end());
    // Compares positions: showState may not overtake the slideInfo it belongs to. Where activeApp
    // falls among them is left open, because it comes from another thread.
    EXPECT_LT(slide, show);
    // The position found among the kinds indexes the messages, which works because the fourth and
    // last reply was in before either snapshot was taken.
    EXPECT_EQ(all[slide - kinds.begin()], TetherMessage(message::SlideInfo{4, 12, "notas"}));
    EXPECT_EQ(all[show - kinds.begin()], TetherMessage(message::ShowState{true}));
    auto active = std::find(kinds.begin(), kinds.end(), "activeApp");
    ASSERT_NE(active, kinds.end());
    EXPECT_EQ(all[active - kinds.begin()], TetherMessage(message::ActiveApp{"org.libreoffice.Impress.desktop"}));
}

TEST_F(HostRouterTest, SlideInfoWithoutAPresentationApplicationHasNoShowState) {
    Replies replies;
    router->handleRequest(message::RequestSlideInfo{}, replies.function());
    // The three are permissions, slideInfo and activeApp.
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 3; }));
    drainMainQueue();
    router.reset();  // waits for the background job: nothing can follow
    auto messages = replies.messages();
    // Counted again after the router is gone: a late showState would make it four. Waiting for
    // three alone could not show that.
    ASSERT_EQ(messages.size(), 3u);
    // With nothing playing and no front application the phone still gets its answers, with zero
    // slides and empty texts, rather than silence.
    EXPECT_NE(std::find(messages.begin(), messages.end(), TetherMessage(message::SlideInfo{0, 0, ""})), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), TetherMessage(message::ActiveApp{""})), messages.end());
}

// A phone that asks must not be left waiting: with no import the reply is a default KeynoteScript,
// and with one it carries the imported bytes unchanged.
TEST_F(HostRouterTest, KeynoteScriptIsAnsweredAlsoWhenNothingIsImported) {
    Replies replies;
    EXPECT_TRUE(router->handleRequest(message::RequestKeynoteScript{}, replies.function()));
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 1; }));
    EXPECT_EQ(replies.messages()[0], TetherMessage(message::KeynoteScript{}));

    auto json = tetherkit::asBytes("[{\"id\":\"x\"}]");
    fakes.scripts->imported = tetherkit::Bytes(json.begin(), json.end());
    EXPECT_TRUE(router->handleRequest(message::RequestKeynoteScript{}, replies.function()));
    // Replies pile up in the same collector, so the second answer is awaited as a count of two and
    // read at index 1.
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 2; }));
    EXPECT_EQ(replies.messages()[1], TetherMessage(message::KeynoteScript{*fakes.scripts->imported}));
}

// Qt's clipboard belongs to the GUI thread, so the router answers from there and the reply arrives
// only while this test lets that thread's work run. The check mark in the text also shows that
// characters outside ASCII survive the way from QString to the message.
TEST_F(HostRouterTest, ClipboardRequestIsAnsweredFromTheGuiThread) {
    Replies replies;
    QGuiApplication::clipboard()->setText(QStringLiteral("copiado ✓"));
    EXPECT_TRUE(router->handleRequest(message::RequestClipboard{}, replies.function()));
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 1; }));
    EXPECT_EQ(replies.messages()[0], TetherMessage(message::Clipboard{"copiado ✓"}));

    // An empty clipboard is answered with an empty text, not left unanswered.
    QGuiApplication::clipboard()->clear();
    router->handleRequest(message::RequestClipboard{}, replies.function());
    ASSERT_TRUE(processUntil([&] { return replies.messages().size() == 2; }));
    EXPECT_EQ(replies.messages()[1], TetherMessage(message::Clipboard{""}));
}

// Transfer ids are chosen by the phones and may collide, so a transfer has to be told apart by its
// connection as well as its id. The test also has one phone keep two transfers open at once and
// leave before the second is done.
TEST(HostRouterFiles, TwoPhonesSendingAtOnceKeepTheirFilesApartAndAPhoneThatLeavesTakesItsPartialFile) {
    namespace fs = std::filesystem;
    const auto downloads = brindlecue::testing::testPath("router-files");
    // Clears what a run that stopped early may have left, since such a run does not reach the
    // removal at the end.
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    Fakes fakes;
    fakes.files = nullptr;
    auto components = fakes.components();
    // The real receiver takes the place of the fake, so the checks below look at files on disk
    // instead of the journal.
    components.files = std::make_shared<FileReceiver>(downloads);
    auto router = std::make_shared<HostRouter>(components, HostRouter::Options{});
    Replies first;
    Replies second;
    // Both phones chose transfer id "1"; their chunks arrive interleaved.
    const std::vector<std::pair<const Replies*, TetherMessage>> steps{
        {&first, message::FileBegin{"1", "a.txt", 8}},
        {&second, message::FileBegin{"1", "b.txt", 8}},
        {&first, message::FileChunk{"1", 0, tetherkit::toBytes("AAAA")}},
        {&second, message::FileChunk{"1", 0, tetherkit::toBytes("BBBB")}},
        {&second, message::FileChunk{"1", 1, tetherkit::toBytes("bbbb")}},
        {&first, message::FileChunk{"1", 1, tetherkit::toBytes("aaaa")}},
        {&second, message::FileEnd{"1"}},
        {&first, message::FileBegin{"2", "left.txt", 8}},
        {&first, message::FileChunk{"2", 0, tetherkit::toBytes("half")}},
        {&first, message::FileEnd{"1"}},
    };
    // Every file message is taken by the request handler, including those of a transfer that is
    // never finished.
    for (const auto& [phone, m] : steps) EXPECT_TRUE(router->handleRequest(m, phone->function()));
    // The test creates only the downloads folder; the receiver makes this one inside it.
    const auto folder = downloads / "Pocket Steer";
    auto read = [&](const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        // A file that cannot be opened reads as an empty string, so a missing one fails the
        // comparison below instead of throwing.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Two chunks of four bytes make the eight announced in FileBegin. This file was ended after
    // transfer "2" had begun, so starting one transfer must not disturb another of the same phone.
    EXPECT_EQ(read("a.txt"), "AAAAaaaa");
    EXPECT_EQ(read("b.txt"), "BBBBbbbb");
    const std::string received(FileReceiver::receivedNoticePrefix);
    // Exactly one notice each: none for single chunks, none for the unfinished file, and none
    // about the other phone's file.
    EXPECT_EQ(first.messages(), std::vector<TetherMessage>{message::Notice{received + "a.txt"}});
    EXPECT_EQ(second.messages(), std::vector<TetherMessage>{message::Notice{received + "b.txt"}});
    // The first phone leaves in the middle of its second file: the partial file goes with it.
    ASSERT_TRUE(fs::exists(folder / "left.txt"));
    // The checks follow without a wait, so the partial file must be gone by the time the close
    // returns. Finished files, the other phone's included, have to stay.
    first.hangUp();
    EXPECT_FALSE(fs::exists(folder / "left.txt"));
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "b.txt"));
    fs::remove_all(downloads);
}

// The real screen streamer behind the router, on a fake screen: what reaches each phone's
// connection when two of them send screen requests.
struct ScreenBehindRouter {
    // Shared with the grabbers, so a test can change the picture while the stream is running.
    std::shared_ptr<screentest::FakeGrabber::Screen> screen = std::make_shared<screentest::FakeGrabber::Screen>();
    std::shared_ptr<ScreenStreamer> streamer;
    std::shared_ptr<HostRouter> router;

    ScreenBehindRouter() {
        screen->pixels = screentest::texturePattern(640, 360, 0);
        ScreenStreamer::Options options;
        // The lambda keeps its own shared pointer, and each grabber it makes looks at the same
        // screen, even if the streamer asks for a new one.
        options.makeGrabber = [screen = screen] { return std::make_unique<screentest::FakeGrabber>(screen); };
        options.video.keyIntervalMs = 3'600'000;  // only the stream's own reasons make key frames here
        streamer = std::make_shared<ScreenStreamer>(options);
        Fakes fakes;
        auto components = fakes.components();
        components.screen = streamer;
        router = std::make_shared<HostRouter>(components, HostRouter::Options{});
    }
    // Runs before the members are destroyed, so streaming has stopped while the screen and the
    // router still exist.
    ~ScreenBehindRouter() { streamer->stop(); }

    // Queues the next picture. The lock is needed because the stream reads the script while the
    // test adds to it. The shift should differ from the last one used, so that the picture really
    // changes.
    void show(int shift) {
        std::scoped_lock lock(screen->mutex);
        screen->script.push_back(screentest::texturePattern(640, 360, shift));
    }
};

// A running stream with the same settings must not be mistaken for a repeated request when another
// connection asks: the stream moves to that connection. Only a repeat from the connection it
// already serves is a no-op.
TEST(HostRouterScreen, TheRunningVideoRequestFromAnotherConnectionTakesTheStreamOver) {
    using message::VideoFrame;
    ScreenBehindRouter s;
    const TetherMessage request =
        message::ScreenRequest{{tetherkit::ScreenRequest::Mode::start, 640, 0.6, 30, std::string("h264")}};
    screentest::Inbox first;
    ASSERT_TRUE(s.router->handleRequest(request, first.reply()));
    ASSERT_EQ(first.waitFor<VideoFrame>(1).size(), 1u);
    s.show(5);
    ASSERT_EQ(first.waitFor<VideoFrame>(2).size(), 2u);

    // The same phone back on a new connection (or another phone) asks for the same stream.
    screentest::Inbox second;
    ASSERT_TRUE(s.router->handleRequest(request, second.reply()));
    const auto taken = second.waitFor<VideoFrame>(1);
    ASSERT_EQ(taken.size(), 1u) << "the connection that asked gets the stream";
    // A new connection has none of the earlier frames, so it can start only from a key frame. With
    // the interval set to an hour, the takeover itself must have caused this one.
    EXPECT_TRUE(taken[0].keyframe);
    tetherkit::H264Decoder decoder;
    const auto picture = screentest::decodeOne(decoder, taken[0].value);
    ASSERT_TRUE(picture) << "a fresh decoder shows the first frame";
    EXPECT_EQ(picture->width, 640);
    // The baseline for the end of the test: from here on the first connection must receive nothing
    // more.
    const auto leftBehind = first.all<VideoFrame>().size();

    // The same request again from that connection changes nothing.
    ASSERT_TRUE(s.router->handleRequest(request, second.reply()));
    // Lets queued video work finish before counting. Without it, an extra frame still on its way
    // would go unnoticed.
    tetherkit::drain(s.streamer->video().queue());
    EXPECT_EQ(second.all<VideoFrame>().size(), 1u);

    // The stream goes on for the new connection only.
    s.show(10);
    const auto frames = second.waitFor<VideoFrame>(2);
    ASSERT_EQ(frames.size(), 2u);
    // The repeated request did not restart the stream: this frame builds on the key frame, so it
    // decodes only with the decoder that has already seen that one.
    EXPECT_FALSE(frames[1].keyframe) << "the same stream goes on";
    EXPECT_TRUE(screentest::decodeOne(decoder, frames[1].value));
    EXPECT_EQ(first.all<VideoFrame>().size(), leftBehind);
}

// Without a codec in the request the stream sends separate ScreenFrame pictures instead of video.
// An unchanged screen gives no reason for a new picture, so the second connection's first one
// proves that the takeover sends it.
TEST(HostRouterScreen, TheRunningPictureRequestFromAnotherConnectionGetsPicturesOfItsOwn) {
    using message::ScreenFrame;
    ScreenBehindRouter s;
    const TetherMessage request = message::ScreenRequest{{tetherkit::ScreenRequest::Mode::start, 320, 0.6, 8, std::nullopt}};
    screentest::Inbox first;
    ASSERT_TRUE(s.router->handleRequest(request, first.reply()));
    ASSERT_EQ(first.waitFor<ScreenFrame>(1).size(), 1u);

    // The screen stays still: only a stream that now serves this connection sends it a picture.
    screentest::Inbox second;
    ASSERT_TRUE(s.router->handleRequest(request, second.reply()));
    ASSERT_EQ(second.waitFor<ScreenFrame>(1).size(), 1u) << "the connection that asked gets a picture at once";
    // The second request took over the first one's loop or replaced it, but did not leave two
    // running.
    EXPECT_EQ(s.streamer->liveLoops(), 1);
    s.show(10);
    EXPECT_EQ(second.waitFor<ScreenFrame>(2).size(), 2u);
}

// Most messages here are default-built because their text depends on the kind alone. Media and
// system commands add the name of the value, as in "mídia: next". Kinds without a text must give
// nullopt, not an empty string.
TEST(LastCommandText, NamesTheCasesThatHaveOne) {
    struct Row {
        TetherMessage message;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {message::MouseMove{}, "mover cursor"},
        {message::Click{}, "clique"},
        {message::Scroll{}, "rolagem"},
        {message::Key{}, "tecla"},
        {message::Text{}, "texto"},
        {message::Media{tetherkit::MediaKey::next}, "mídia: next"},
        {message::Media{tetherkit::MediaKey::brightnessDown}, "mídia: brightnessDown"},
        {message::System{tetherkit::SystemCommand::missionControl}, "sistema: missionControl"},
        {message::LaunchApp{}, "abrir app"},
        {message::MouseTo{}, "toque na tela"},
        {message::OpenURL{}, "abrir link"},
        {message::Annotate{tetherkit::AnnotationCommand(tetherkit::AnnotationCommand::Undo{})}, "desenho"},
        {message::MouseButton{}, std::nullopt},
        {message::PasteText{}, std::nullopt},
        {message::Shortcut{}, std::nullopt},
        {message::SetClipboard{}, std::nullopt},
        {message::Presenter{}, std::nullopt},
        {message::Pong{}, std::nullopt},
        {message::HostInfo{}, std::nullopt},
    };
    // Prints the kind on failure, as the rows have no names of their own.
    for (const auto& row : rows) EXPECT_EQ(lastCommandText(row.message), row.text) << kindName(row.message);
}

}  // namespace
