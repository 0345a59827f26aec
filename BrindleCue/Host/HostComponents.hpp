#pragma once

// The components the host model owns or calls, one small interface per role. The model receives
// them through its constructor (`HostComponents`), so tests hand it fakes and each component
// replaces its stand-in (StandInComponents) without any change to the routing.
//
// Threads: each method says where it is called. "Connection task" is the thread that serves one
// phone's messages; several phones' tasks may call at the same time. "Main" is the GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TetherKit/Link/HostServer.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/AnnotationCommand.hpp"
#include "TetherKit/Protocol/AppEntry.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// The answer path of a phone's request: its connection, held weakly (TetherKit/Link/Reply.hpp).
using Reply = tetherkit::Reply;
/// Sends one message to every connected phone.
using BroadcastFunction = std::function<void(const tetherkit::TetherMessage&)>;

// ---- Mac control ----

/// Turns the phone's input messages into events on this computer.
class InputInjection {
public:
    virtual ~InputInjection() = default;
    /// Connection task. Queues the injection of an input message on the injector's own queue and
    /// returns at once; ignores every message that is not an input message. Dropped while
    /// input control is not allowed.
    virtual void handle(const tetherkit::TetherMessage& message) = 0;
    /// Connection task (the responder). The installed applications, sorted for people.
    virtual std::vector<tetherkit::AppEntry> installedApps() = 0;
    /// Any thread, when a phone's connection has ended: lets go of the keys, modifiers and
    /// buttons held down for it, so that none stays pressed (or auto-repeats) without its phone.
    virtual void phoneDisconnected() {}
};

/// Whether this process may control input and capture the screen. The answers are snapshots
/// that any thread may read; `refresh` asks the system again.
class AccessPermissions {
public:
    virtual ~AccessPermissions() = default;
    /// Main. Asks the system again, without a prompt.
    virtual void refresh() = 0;
    /// Any thread. Input control allowed, as of the last refresh.
    virtual bool trusted() const = 0;
    /// Any thread. Screen capture allowed, as of the last refresh.
    virtual bool canCaptureScreen() const = 0;
    /// Main. Clears the stored decision for a privacy service ("Accessibility", "ScreenCapture"),
    /// so that the next request asks again; waits until that is done.
    virtual void resetPrivacyPermission(std::string_view service) = 0;
    /// Main. Asks the system for input control, with its prompt where it has one.
    virtual void requestAccessibility() = 0;
    /// Main. Asks the system for screen capture, with its prompt where it has one.
    virtual void requestScreenRecording() = 0;
};

// ---- screen, camera and overlays ----

/// Pictures of the screen for the phone: single JPEG frames, a JPEG stream or an H.264 stream.
class ScreenStreaming {
public:
    virtual ~ScreenStreaming() = default;
    /// Connection task. Returns at once; frames and notices leave through `reply`.
    virtual void handle(const tetherkit::ScreenRequest& request, Reply reply) = 0;
    /// Any thread. Ends the JPEG loop and the H.264 stream and forgets the running request.
    virtual void stop() = 0;
    /// Connection task. Sets, under the streamer's lock, the deadline until which the JPEG
    /// stream sends frames at its fast pace.
    virtual void setBoostUntil(tetherkit::Clock::TimePoint deadline) = 0;
};

/// Pictures of this computer's camera for the phone.
class CameraStreaming {
public:
    virtual ~CameraStreaming() = default;
    /// Connection task. Returns at once; frames and notices leave through `reply`.
    virtual void handle(const tetherkit::ScreenRequest& request, Reply reply) = 0;
};

/// The drawing panel over the presentation.
class AnnotationDrawing {
public:
    virtual ~AnnotationDrawing() = default;
    /// Main. Applies one drawing command.
    virtual void handle(const tetherkit::AnnotationCommand& command) = 0;
};

/// Snapshots of annotated slides and their export as a PDF.
class AnnotationRecording {
public:
    virtual ~AnnotationRecording() = default;
    /// Connection task, synchronously: records the slide as drawn when drawings changed.
    virtual void capture() = 0;
    /// Connection task; returns at once. Writes the recorded pages as a PDF and replies one
    /// notice (none for an empty recording when `quiet`).
    virtual void requestExport(bool quiet, Reply reply) = 0;
};

/// The magnifier window.
class Magnifying {
public:
    virtual ~Magnifying() = default;
    /// Main. Fractions of the screen; a scale not above 1.01 hides it.
    virtual void update(double x, double y, double scale) = 0;
    /// Main.
    virtual void hide() = 0;
};

/// The window that shows the phone's camera picture in a corner of the screen.
class PhoneCameraDisplay {
public:
    virtual ~PhoneCameraDisplay() = default;
    /// Main. Empty bytes hide the window.
    virtual void show(const tetherkit::Bytes& jpeg, std::int64_t corner) = 0;
    /// Main.
    virtual void hide() = 0;
};

/// The live caption window.
class CaptionDisplay {
public:
    virtual ~CaptionDisplay() = default;
    /// Main. A blank text hides the caption.
    virtual void show(const std::string& text) = 0;
    /// Main.
    virtual void hide() = 0;
};

/// The waiting screen with its countdown.
class WaitingDisplay {
public:
    virtual ~WaitingDisplay() = default;
    /// Main.
    virtual void show(const std::string& title, double secondsLeft, bool showQR) = 0;
    /// Main. Nothing when none is open.
    virtual void close() = 0;
};

/// The black cover over every screen.
class ScreenCovering {
public:
    virtual ~ScreenCovering() = default;
    /// Main.
    virtual void setEnabled(bool on) = 0;
};

// ---- audience ----

/// The audience web server, its questions and polls, and the quiz behind it.
class AudienceFeatures {
public:
    virtual ~AudienceFeatures() = default;
    /// Main, at start-up. Every message of the audience features leaves through `send`.
    virtual void setSend(BroadcastFunction send) = 0;
    /// Main. Starts the audience server the first time; later announces its address again.
    virtual void start() = 0;
    /// Main.
    virtual void handle(const tetherkit::AudienceCommand& command) = 0;
};

/// The captions and translations that the audience page shows.
class AudienceCaptions {
public:
    virtual ~AudienceCaptions() = default;
    /// Main. The empty text clears the captions and their translations.
    virtual void setCaption(const std::string& text) = 0;
};

// ---- presenters ----

/// Presenter names announced by the phones and who has control.
class PresenterRoll {
public:
    virtual ~PresenterRoll() = default;
    /// Main, at start-up.
    virtual void setSend(BroadcastFunction send) = 0;
    /// Main. Records one announcement.
    virtual void note(const std::string& name, bool takeControl) = 0;
};

// ---- presentation scripts ----

/// Scripts decoded from the phone's JSON, ready to merge. Only the scripts store reads them.
class RemoteScripts {
public:
    virtual ~RemoteScripts() = default;
};

/// Reads the scripts JSON that a phone sends.
class ScriptDecoding {
public:
    virtual ~ScriptDecoding() = default;
    /// Connection task. The decoded list, or none when anything fails.
    virtual std::shared_ptr<const RemoteScripts> decode(tetherkit::ByteView json) const = 0;
};

/// This computer's presentation scripts.
class ScriptsStore {
public:
    virtual ~ScriptsStore() = default;
    /// Main. Merges the phone's list into the local one and saves the result when it differs;
    /// the local-change callback is not called for it.
    virtual void mergeRemote(std::shared_ptr<const RemoteScripts> scripts) = 0;
    /// Any thread but main (it may wait for the presentation application). The scripts JSON of
    /// a list holding only the script imported from the front presentation, or none when the
    /// application gives nothing usable.
    virtual std::optional<tetherkit::Bytes> importFromKeynote() = 0;
    /// Any thread. The JSON last saved, read under the store's lock.
    virtual tetherkit::Bytes snapshotData() const = 0;
    /// Main, at start-up. Called with the saved JSON after each local edit.
    virtual void setOnLocalChange(std::function<void(tetherkit::Bytes)> callback) = 0;
};

// ---- presentation ----

/// The presentation chosen for the show, its thumbnails and the start of the show.
class PresentationChoice {
public:
    virtual ~PresentationChoice() = default;
    /// Main. The chosen file's path, or none (the one open in the presentation application).
    virtual std::optional<std::string> chosenPath() const = 0;
    /// Main. Lets the presenter pick a file; the choice is stored. Returns at once.
    virtual void choose() = 0;
    /// Main. Forgets the choice and its stored path.
    virtual void clear() = 0;
    /// Main, at start-up. Called on main whenever `chosenPath` changes.
    virtual void setOnChange(std::function<void()> callback) = 0;
    /// Connection task. Starts the show; notices leave through `reply`.
    virtual void startPresentation(Reply reply) = 0;
    /// Connection task. Sends `deckBegin` and the `deckSlide` thumbnails through `reply`.
    virtual void sendDeck(Reply reply) = 0;
};

/// What the presentation applications and the system say about the show and this computer.
/// Each probe may block; never called on main.
class SlideProbes {
public:
    virtual ~SlideProbes() = default;
    /// Number 0, total 0 and empty notes when no presentation application answers.
    virtual tetherkit::message::SlideInfo currentSlideInfo() = 0;
    /// Whether a slideshow is playing; none when unknown.
    virtual std::optional<bool> presentationPlayingState() = 0;
    /// The hardware addresses for waking this computer (connection task, the greeting).
    virtual std::vector<std::string> wakeMACAddresses() = 0;
};

/// The application in front.
class FrontApplication {
public:
    virtual ~FrontApplication() = default;
    /// Main. The frontmost application's identifier, or none.
    virtual std::optional<std::string> frontmostID() = 0;
};

/// Files sent by the phone.
class FileReceiving {
public:
    virtual ~FileReceiving() = default;
    /// Connection task. `fileBegin`, `fileChunk` or `fileEnd`; notices leave through `reply`.
    virtual void handle(const tetherkit::TetherMessage& message, Reply reply) = 0;
};

/// Do Not Disturb while presenting.
class FocusMode {
public:
    virtual ~FocusMode() = default;
    /// Any thread; the switch runs on the component's own queue.
    virtual void setEnabled(bool on) = 0;
    /// Never on main (it may run a tool). Whether both shortcuts are installed.
    virtual bool isInstalled() = 0;
    /// Any thread; returns at once. Hands both shortcuts over for import on the component's own
    /// queue, then calls `completion` there with whether that worked.
    virtual void install(std::function<void(bool)> completion) = 0;
};

/// The update manifest check.
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    struct Available {
        std::string version;
        std::string url;
        friend bool operator==(const Available&, const Available&) = default;
    };
    /// Main. Starts the one check of this launch; `done` runs on main when it has finished.
    virtual void check(std::function<void()> done) = 0;
    /// Main. A newer version, when the manifest offers one.
    virtual std::optional<Available> available() const = 0;
    /// Main. Hands the offered download address to the desktop's browser; nothing while there
    /// is no offer.
    virtual void openOffer() = 0;
};

/// Start at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    /// Main. The system's current state, read afresh.
    virtual bool isEnabled() const = 0;
    /// Main. Failures are ignored.
    virtual void setEnabled(bool enabled) = 0;
};

/// The settings window.
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    /// Main. Brings the window to the front, creating it on first use, with the page it last
    /// showed.
    virtual void open() = 0;
};

/// Everything the host model owns or calls, handed to it whole. No member may be null.
struct HostComponents {
    std::shared_ptr<InputInjection> input;
    std::shared_ptr<AccessPermissions> permissions;
    std::shared_ptr<ScreenStreaming> screen;
    std::shared_ptr<CameraStreaming> camera;
    std::shared_ptr<AnnotationDrawing> annotations;
    std::shared_ptr<AnnotationRecording> recorder;
    std::shared_ptr<Magnifying> magnifier;
    std::shared_ptr<PhoneCameraDisplay> phoneCamera;
    std::shared_ptr<CaptionDisplay> captions;
    std::shared_ptr<WaitingDisplay> waitingScreen;
    std::shared_ptr<ScreenCovering> blackout;
    std::shared_ptr<AudienceFeatures> audience;
    std::shared_ptr<AudienceCaptions> audienceCaptions;
    std::shared_ptr<PresenterRoll> presenters;
    std::shared_ptr<ScriptDecoding> scriptDecoder;
    std::shared_ptr<ScriptsStore> scripts;
    std::shared_ptr<PresentationChoice> deck;
    std::shared_ptr<SlideProbes> probes;
    std::shared_ptr<FrontApplication> frontApp;
    std::shared_ptr<FileReceiving> files;
    std::shared_ptr<FocusMode> focus;
    std::shared_ptr<UpdateChecking> updates;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<SettingsWindow> settings;
};

}  // namespace brindlecue
