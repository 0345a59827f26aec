/*
 * Sends XFIXES hide and show requests for the root window of the first screen. Both methods first
 * go through xfixesConnection(), which agrees on the extension version before any other XFIXES
 * request and makes them do nothing when it returns null.
 */
#include "BrindleCue/Platform/Linux/XFixesPointer.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace brindlecue {
namespace {

// Qt's connection with XFIXES 4 negotiated (the version that hides the pointer), or null.
xcb_connection_t* xfixesConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) return nullptr;
    // Only success is remembered: after a failed negotiation the next call asks again.
    static bool negotiated = false;
    if (!negotiated) {
        auto* reply = xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
        negotiated = reply && reply->major_version >= 4;
        std::free(reply);
        if (!negotiated) return nullptr;
    }
    return connection;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

void XFixesPointer::hide() {
    if (auto* connection = xfixesConnection()) {
        // The server counts hides per client, so each hide needs its own show.
        xcb_xfixes_hide_cursor(connection, rootWindow(connection));
        // Without a flush the request could wait in xcb's output buffer.
        xcb_flush(connection);
    }
}

void XFixesPointer::show() {
    if (auto* connection = xfixesConnection()) {
        xcb_xfixes_show_cursor(connection, rootWindow(connection));
        xcb_flush(connection);
    }
}

}  // namespace brindlecue
