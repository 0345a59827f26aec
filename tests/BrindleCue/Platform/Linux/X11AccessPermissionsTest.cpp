// Whether input control and screen capture are allowed, asked through Qt's own X connection to a
// private Xvfb server.
#include "BrindleCue/Platform/Linux/X11AccessPermissions.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Support/Xvfb.hpp"

namespace brindlecue {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Server {
    const char* what;
    std::vector<std::string> arguments;
    bool trusted;
};

TEST(X11AccessPermissions, InputControlNeedsXTestOnAnX11SessionAndCaptureAReadableRoot) {
    const ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");
    const ScopedEnvironment session("XDG_SESSION_TYPE", "x11");
    X11AccessPermissions permissions;
    // Before the application has a display there is nothing to ask.
    permissions.refresh();
    EXPECT_FALSE(permissions.trusted());
    EXPECT_FALSE(permissions.canCaptureScreen());

    for (const Server& server : {Server{"with XTEST", {}, true}, Server{"without XTEST", {"-extension", "XTEST"}, false}}) {
        SCOPED_TRACE(server.what);
        test::Xvfb xvfb("640x480x24", server.arguments);
        const ScopedEnvironment display("DISPLAY", xvfb.display().c_str());
        int argc = 1;
        char name[] = "tests";
        char* argv[] = {name, nullptr};
        QGuiApplication application(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");

        permissions.refresh();
        EXPECT_EQ(permissions.trusted(), server.trusted);
        EXPECT_TRUE(permissions.canCaptureScreen());
        // Linux keeps no per-application decision and shows no prompt: the answers stay what
        // the last refresh found.
        permissions.resetPrivacyPermission("Accessibility");
        permissions.requestAccessibility();
        permissions.resetPrivacyPermission("ScreenCapture");
        permissions.requestScreenRecording();
        EXPECT_EQ(permissions.trusted(), server.trusted);
        EXPECT_TRUE(permissions.canCaptureScreen());

        // On a Wayland session an X server (Xwayland) neither reaches nor shows the other windows.
        {
            const ScopedEnvironment wayland("XDG_SESSION_TYPE", "wayland");
            permissions.refresh();
            EXPECT_FALSE(permissions.trusted());
            EXPECT_FALSE(permissions.canCaptureScreen());
        }
    }
}

}  // namespace
}  // namespace brindlecue
