// The application in front and the running ones, on a private Xvfb server where the test plays
// the window manager: it announces itself on the root window, lists the client windows and names
// the active one, and opens windows that carry WM_CLASS and _NET_WM_PID as toolkits set them.
// The phone's view of it is the `activeApp` reply to `requestSlideInfo`, through the router.
#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "BrindleCue/Host/FakeComponents.hpp"
#include "BrindleCue/Host/FrontmostApplication.hpp"
#include "BrindleCue/Host/HostRouter.hpp"
#include "Support/FakeConnection.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Xvfb.hpp"

namespace brindlecue {
namespace {

namespace message = tetherkit::message;
using tetherkit::TetherMessage;

/// What a window manager tells the clients on the root window, and the clients' windows.
class PlayedWindowManager {
public:
    // Takes the root window of the display's first screen. xcb_connect returns an object even when
    // it fails, so the error has to be asked for before the setup data is read.
    explicit PlayedWindowManager(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no connection to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        check_ = atom("_NET_SUPPORTING_WM_CHECK");
        active_ = atom("_NET_ACTIVE_WINDOW");
        clients_ = atom("_NET_CLIENT_LIST");
        pid_ = atom("_NET_WM_PID");
    }
    ~PlayedWindowManager() { xcb_disconnect(c_); }

    /// A client window with WM_CLASS (instance, class) and, when given, _NET_WM_PID.
    xcb_window_t open(const std::string& instance, const std::string& wmClass, std::optional<std::uint32_t> pid = {}) {
        xcb_window_t window = create();
        // WM_CLASS holds two strings, each ended by its own NUL, and the last NUL counts too:
        // "slides" and "SlidesMain" make 7 + 11 = 18 bytes.
        std::string value = instance + '\0' + wmClass + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
        // Without a pid the property stays absent, so the window can only be recognised by its
        // class.
        if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, pid_, XCB_ATOM_CARDINAL, 32, 1, &*pid);
        sync();
        return window;
    }
    void close(xcb_window_t window) {
        xcb_destroy_window(c_, window);
        sync();
    }

    /// Starts managing: the root names a check window, which names itself.
    void announce() {
        // The check window names itself before the root points to it, so a client that follows the
        // root's property finds the self-reference already in place.
        manager_ = create();
        setWindows(manager_, check_, {manager_});
        setWindows(root_, check_, {manager_});
    }
    /// The window manager quits without cleaning up: its check window goes, the root's
    /// properties stay.
    void crash() { close(manager_); }

    // Writes one 32-bit item even for XCB_NONE: the property then exists and holds 0, which
    // differs from a property that was never set.
    void activate(xcb_window_t window) { setWindows(root_, active_, {window}); }
    void list(const std::vector<xcb_window_t>& windows) { setWindows(root_, clients_, windows); }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 is only_if_exists = false, so the server creates an atom it does not know yet.
        // That matters on a fresh server, where no other client may have interned these names.
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t out = reply->atom;
        // xcb allocates replies with malloc and leaves them to the caller, hence free.
        free(reply);
        return out;
    }
    // The window is never mapped; the tests need only its id and its properties. The request is
    // merely queued here, so callers follow it with something that ends in sync().
    xcb_window_t create() {
        xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        return window;
    }
    // Replaces the whole property, so each call states the complete list and nothing of the
    // earlier one survives.
    void setWindows(xcb_window_t on, xcb_atom_t property, const std::vector<xcb_window_t>& windows) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(windows.size()), windows.data());
        sync();
    }
    // Waiting for any reply forces a round trip, and the server handles one connection's requests
    // in order. When this returns, the earlier changes are in place for the workspace, which is
    // given the display name rather than this connection. Without it a test could ask before its
    // own change had arrived.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t manager_ = 0;
    xcb_atom_t check_ = 0, active_ = 0, clients_ = 0, pid_ = 0;
};

QCoreApplication& application() {
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static like the application itself. It is built on the first call and shared by the later
    // ones.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Builds the chain under test anew for each test: desktop entries in a temporary folder, a private
// X server, the played window manager, the workspace that reads them, and a router that answers
// the phone. No window manager is announced in SetUp; a test does that itself when it wants one.
class X11Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The entries are written before InstalledApps is created and waited for, so the tests
        // start with them on disk. The file name is the id the tests expect back, and each entry
        // is there for one way of matching: Slides by StartupWMClass, notes by its id, Checks by
        // its executable.
        entry("org.example.Slides.desktop", "Name=Slides\nStartupWMClass=SlidesMain\nExec=slides %f\n");
        entry("notes.desktop", "Name=Notes\nExec=notes\n");
        // The program of this very test, so that a window with this process's id is its own.
        entry("org.example.Checks.desktop",
              "Name=Checks\nExec=" + std::filesystem::canonical("/proc/self/exe").string() + " --run\n");
        InstalledApps::Options options;
        options.roots = {folder_.path()};
        options.locale = "C";
        apps_ = std::make_shared<InstalledApps>(options);
        apps_->wait();

        server_ = std::make_unique<test::Xvfb>();
        wm_ = std::make_unique<PlayedWindowManager>(server_->display());
        workspace_ = std::make_shared<DesktopWorkspace>(nullptr, apps_, server_->display());
        testing::Fakes fakes;
        HostComponents components = fakes.components();
        // The fakes fill the other components; only the front application is replaced, by one that
        // sits on the X11 workspace.
        components.frontApp = std::make_shared<FrontmostApplication>(workspace_);
        router_ = std::make_shared<HostRouter>(components, HostRouter::Options{});
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp, so that the router and the workspace
        // are let go while the X server still runs.
        router_.reset();
        workspace_.reset();
        wm_.reset();
        server_.reset();
    }

    void entry(const std::string& id, const std::string& body) {
        std::ofstream(folder_.path() / id) << "[Desktop Entry]\nType=Application\n" << body;
    }

    /// What the phone hears as `activeApp` when it asks for the slide information.
    std::string activeApp() {
        // A new connection for each question, so an answer to an earlier one cannot be taken for
        // this one.
        auto phone = testsupport::FakeConnection::make();
        EXPECT_TRUE(router_->handleRequest(message::RequestSlideInfo{}, phone->reply()));
        const message::ActiveApp* found = nullptr;
        std::vector<TetherMessage> replies;
        EXPECT_TRUE(testing::processUntil([&] {
            // found points into replies, which is why the vector lives outside the lambda. Each
            // pass refills it and searches again, so the pointer belongs to the current contents.
            replies = phone->messages();
            for (const auto& m : replies) {
                if ((found = m.getIf<message::ActiveApp>())) return true;
            }
            return false;
        }));
        // An empty bundleID is a valid answer that several steps expect, so a missing message gets
        // a text of its own.
        return found ? found->bundleID : "<no activeApp>";
    }

    // Declared first and therefore destroyed last, after the InstalledApps that was given its
    // path.
    testing::TempFolder folder_;
    std::shared_ptr<InstalledApps> apps_;
    std::unique_ptr<test::Xvfb> server_;
    std::unique_ptr<PlayedWindowManager> wm_;
    std::shared_ptr<DesktopWorkspace> workspace_;
    std::shared_ptr<HostRouter> router_;
};

// Walks one workspace through a series of changes and asks through the router after each. The
// steps build on each other: the first makes slides active with no window manager and expects
// nothing, the second only announces one, and the same window now counts.
TEST_F(X11Workspace, ThePhoneHearsTheDesktopIdOfTheActiveWindow) {
    const auto slides = wm_->open("slides", "SlidesMain");
    const auto notes = wm_->open("notes", "Notes");
    // No entry matches the class "Unknown", so only the process id can lead to the Checks entry.
    const auto checks = wm_->open("runner", "Unknown", static_cast<std::uint32_t>(::getpid()));
    const auto stranger = wm_->open("stranger", "Stranger");
    const auto strangerWithOtherPid = wm_->open("stranger", "Stranger", 1);
    // Has the same class as notes, so an answer of "notes.desktop" would show that a destroyed
    // window was still being recognised.
    const auto gone = wm_->open("notes", "Notes");
    wm_->close(gone);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string expected;
    };
    const Step steps[] = {
        {"no window manager yet", [&] { wm_->activate(slides); }, ""},
        {"StartupWMClass", [&] { wm_->announce(); }, "org.example.Slides.desktop"},
        {"class equal to the id without .desktop", [&] { wm_->activate(notes); }, "notes.desktop"},
        {"executable of the window's process", [&] { wm_->activate(checks); }, "org.example.Checks.desktop"},
        {"a class no entry has", [&] { wm_->activate(stranger); }, ""},
        {"a class no entry has, a process of no entry", [&] { wm_->activate(strangerWithOtherPid); }, ""},
        {"an active window that is gone", [&] { wm_->activate(gone); }, ""},
        {"no active window", [&] { wm_->activate(XCB_NONE); }, ""},
        {"back to a known one", [&] { wm_->activate(slides); }, "org.example.Slides.desktop"},
        {"the window manager died, its root properties stay", [&] { wm_->crash(); }, ""},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(activeApp(), step.expected) << step.what;
    }
}

// Checks the list of running applications without a window manager, with one, under concurrent use
// and after a window closes. Five listed windows give three ids: the two slides windows fall
// together in the set, and stranger belongs to no entry.
TEST_F(X11Workspace, RunningApplicationsAreTheListedWindowsOfInstalledApplications) {
    const auto slides = wm_->open("slides", "SlidesMain");
    const auto slidesAgain = wm_->open("slides", "SlidesMain");
    const auto checks = wm_->open("runner", "Unknown", static_cast<std::uint32_t>(::getpid()));
    const auto stranger = wm_->open("stranger", "Stranger");
    const auto notes = wm_->open("notes", "Notes");
    wm_->list({slides, slidesAgain, checks, stranger, notes});
    EXPECT_EQ(workspace_->runningApplicationIDs(), std::set<std::string>{}) << "no window manager";

    wm_->announce();
    const std::set<std::string> expected{"org.example.Slides.desktop", "org.example.Checks.desktop", "notes.desktop"};
    EXPECT_EQ(workspace_->runningApplicationIDs(), expected);
    // Fixes the frontmost application before the threads start, so one constant answer is right
    // for all of their calls.
    wm_->activate(checks);

    // The deck features ask from their own threads while the GUI thread answers the phone.
    std::vector<std::thread> askers;
    // The threads only count mismatches, 4 x 25 x 2 = 200 checks in all, and the test thread
    // asserts on the sum once they are joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (workspace_->runningApplicationIDs() != expected) ++wrong;
                if (workspace_->frontmostApplicationID() != "org.example.Checks.desktop") ++wrong;
            }
        });
    }
    EXPECT_EQ(activeApp(), "org.example.Checks.desktop");
    // The join must come before the next change to the windows, or askers still running would
    // rightly see a different set.
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(wrong.load(), 0);

    wm_->close(notes);
    wm_->list({slides, slidesAgain, checks, stranger});
    EXPECT_EQ(workspace_->runningApplicationIDs(),
              (std::set<std::string>{"org.example.Slides.desktop", "org.example.Checks.desktop"}));
}

}  // namespace
}  // namespace brindlecue
