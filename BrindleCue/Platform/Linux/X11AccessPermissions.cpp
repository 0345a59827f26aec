/*
 * Works out two access flags by probing the X server over Qt's connection. A refresh looks for one
 * extension and tries to read one root pixel, waiting for the server's reply each time, and then
 * stores both results in atomics that the getters load. Without a usable connection, or in a
 * Wayland session, both flags become false.
 */
#include "BrindleCue/Platform/Linux/X11AccessPermissions.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace brindlecue {
namespace {

// xcb allocates replies with malloc, so they must be released with free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

bool hasExtension(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_query_extension_reply_t, FreeReply> reply(xcb_query_extension_reply(connection, cookie, nullptr));
    return reply && reply->present;
}

bool canReadRootPixel(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return false;
    auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, FreeReply> reply(xcb_get_image_reply(connection, cookie, &error));
    std::free(error);
    return reply != nullptr;
}

}  // namespace

void X11AccessPermissions::refresh() {
    bool trusted = false;
    bool capture = false;
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // XWayland offers a working X connection inside a Wayland session, so the session type is
    // checked too.
    if (connection && session != "wayland" && !xcb_connection_has_error(connection)) {
        trusted = hasExtension(connection, "XTEST");
        capture = canReadRootPixel(connection);
    }
    // Stored after both probes, so readers keep the earlier answers meanwhile.
    trusted_ = trusted;
    canCapture_ = capture;
}

}  // namespace brindlecue
