/*
 * Finds which applications have windows, and which is in front, by reading window properties from
 * the X server, and opens files with their default application. Both queries take the application
 * index first, then lock, get the shared connection, check for a live window manager, read window
 * ids from the root and let the index identify each window from its facts. Requests go out in
 * batches and replies are collected afterwards, which saves round trips. `lock_` guards the
 * connection, which is opened on first use and kept between calls; opening a file uses neither.
 */
#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"

namespace brindlecue {

namespace {

// A property copied out of its X reply, so it outlives the freed reply. `format` is the bits per
// item as the server gives them: 8 for text, 32 for ids and numbers.
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
};

// Only sends the request; `property` must collect the reply for the returned cookie. The length
// 4096 counts 32-bit units, so 4096 * 4 = 16384 bytes, or 4096 window ids; anything beyond that is
// cut off.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
    // Up to 16 KiB: window lists of thousands of windows, names of any sensible length.
    return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
}

// The property's value; none when the window or the property does not exist.
std::optional<Property> property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    // A window can close between being listed and being read. Asking for the error here takes it
    // off the connection instead of leaving it in the event queue, which this code doesn't read.
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
    std::free(error);
    if (!reply) return std::nullopt;
    std::optional<Property> out;
    // For a window without this property the server still sends a reply, with type None, so a
    // reply alone doesn't mean there is a value.
    if (reply->type != XCB_NONE) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        out = Property{reply->type, reply->format, std::vector<std::uint8_t>(data, data + std::max(length, 0))};
    }
    std::free(reply);
    return out;
}

// The 32-bit values of a property of the given type (WINDOW, CARDINAL).
std::vector<std::uint32_t> numbers(const std::optional<Property>& value, xcb_atom_t type) {
    std::vector<std::uint32_t> out;
    if (!value || value->type != type || value->format != 32) return out;
    // Rounds down to whole values: 12 bytes give 3, and stray bytes at the end are left out.
    out.resize(value->bytes.size() / 4);
    std::memcpy(out.data(), value->bytes.data(), out.size() * 4);
    return out;
}

// The NUL-separated texts of a STRING or UTF8_STRING property.
std::vector<std::string> texts(const std::optional<Property>& value) {
    std::vector<std::string> out;
    if (!value || value->format != 8) return out;
    std::string all(value->bytes.begin(), value->bytes.end());
    std::size_t at = 0;
    // "xterm\0XTerm\0" gives "xterm" and "XTerm": the closing NUL adds no empty text, while an
    // empty text before a NUL is kept, so positions stay meaningful.
    while (at < all.size()) {
        auto end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string localHostName() {
    // Zero-filled and read one byte short, so the name ends in a NUL even if it was cut. On
    // failure the name is empty.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

// The executable of a process of this computer, as the kernel shows it.
std::optional<std::filesystem::path> executableOf(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    // A program replaced on disk while it runs (an upgrade) still names its old path.
    std::string path = target.string();
    // The kernel appends this mark to the link target: "/usr/bin/app (deleted)" has 22 characters,
    // and removing the last 10 leaves "/usr/bin/app".
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.erase(path.size() - deleted.size());
    return std::filesystem::path(path);
}

}  // namespace

// One X connection with its root window and the atoms looked up on it. Atoms belong to the server
// that issued them, so they are replaced together with the connection.
struct DesktopWorkspace::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t supportingCheck = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t clientList = XCB_NONE;
    xcb_atom_t pid = XCB_NONE;
    xcb_atom_t gtkApplicationID = XCB_NONE;
    xcb_atom_t kdeDesktopFile = XCB_NONE;

    // Also runs when `open` gives up early; xcb requires a connection that failed to be
    // disconnected too.
    ~Connection() { xcb_disconnect(c); }

    static std::unique_ptr<Connection> open(const std::string& display) {
        int screenNumber = 0;
        auto out = std::make_unique<Connection>();
        out->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
        if (xcb_connection_has_error(out->c)) return nullptr;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(out->c));
        // The screen number comes from the display name: ":0.1" gives 1, so one step leads to the
        // second screen. If there are too few screens, `rem` reaches 0 and opening fails.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) return nullptr;
        out->root = screens.data->root;

        const std::array<const char*, 6> names{"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",
                                               "_NET_WM_PID",              "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"};
        const std::array<xcb_atom_t*, 6> atoms{&out->supportingCheck, &out->activeWindow,     &out->clientList,
                                               &out->pid,             &out->gtkApplicationID, &out->kdeDesktopFile};
        // All six requests are sent before the first reply is awaited, so the lookup costs about
        // one round trip instead of six.
        std::array<xcb_intern_atom_cookie_t, 6> cookies{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            cookies[i] = xcb_intern_atom(out->c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(out->c, cookies[i], nullptr);
            if (!reply) return nullptr;
            *atoms[i] = reply->atom;
            std::free(reply);
        }
        return out;
    }

    // Reads a property that holds a window id; a missing property, another type, an empty value or
    // id 0 all give none.
    std::optional<xcb_window_t> window(xcb_window_t of, xcb_atom_t atom) const {
        auto values = numbers(property(c, askProperty(c, of, atom)), XCB_ATOM_WINDOW);
        if (values.empty() || values.front() == XCB_NONE) return std::nullopt;
        return values.front();
    }

    // A window manager that follows the desktop conventions is running: the root names its
    // check window, and that window names itself. Properties a dead one left behind do not count.
    bool windowManagerRunning() const {
        auto check = window(root, supportingCheck);
        // If the root names window 7, window 7 must name 7 as well. If it is gone, the inner read
        // gives none, which never equals `check`.
        return check && window(*check, supportingCheck) == check;
    }

    // What each window says about its program, asked for all windows at once.
    std::vector<InstalledApps::WindowFacts> facts(const std::vector<xcb_window_t>& windows) const {
        // The cookies of one window's five requests. Each is redeemed exactly once in the second
        // loop below.
        struct Asked {
            xcb_get_property_cookie_t wmClass, processID, machine, gtk, kde;
        };
        std::vector<Asked> asked;
        for (auto w : windows) {
            asked.push_back({askProperty(c, w, XCB_ATOM_WM_CLASS), askProperty(c, w, pid),
                             askProperty(c, w, XCB_ATOM_WM_CLIENT_MACHINE), askProperty(c, w, gtkApplicationID),
                             askProperty(c, w, kdeDesktopFile)});
        }
        // Read once, at the first call, and kept for the life of the process.
        static const std::string here = localHostName();
        std::vector<InstalledApps::WindowFacts> out;
        for (const auto& a : asked) {
            InstalledApps::WindowFacts window;
            auto wmClass = texts(property(c, a.wmClass));
            if (!wmClass.empty()) window.wmInstance = wmClass[0];
            if (wmClass.size() > 1) window.wmClass = wmClass[1];
            auto pids = numbers(property(c, a.processID), XCB_ATOM_CARDINAL);
            auto machine = texts(property(c, a.machine));
            // A process id means something only on the computer that runs the window's program.
            const bool local = machine.empty() || machine.front() == here;
            if (!pids.empty() && local) window.executable = executableOf(pids.front());
            auto gtk = texts(property(c, a.gtk));
            auto kde = texts(property(c, a.kde));
            // The GTK id wins when both are set; an empty one counts as missing and lets the KDE
            // desktop file be used.
            if (!gtk.empty() && !gtk.front().empty()) window.applicationID = gtk.front();
            else if (!kde.empty()) window.applicationID = kde.front();
            // Adds an entry even when nothing could be read, so the result matches `windows` in
            // length and order; `frontmostApplicationID` relies on this when it takes the first
            // entry.
            out.push_back(std::move(window));
        }
        return out;
    }
};

DesktopWorkspace::DesktopWorkspace(QObject* context, std::shared_ptr<const InstalledApps> apps, std::string display)
    : context_(context), apps_(std::move(apps)), display_(std::move(display)) {}

DesktopWorkspace::~DesktopWorkspace() = default;

DesktopWorkspace::Connection* DesktopWorkspace::connection() const {
    // An xcb connection never recovers from an error, so it is dropped and opened anew. If opening
    // fails, the pointer stays null and the next query tries again.
    if (connection_ && xcb_connection_has_error(connection_->c)) connection_.reset();
    if (!connection_) connection_ = Connection::open(display_);
    return connection_.get();
}

std::set<std::string> DesktopWorkspace::runningApplicationIDs() const {
    auto index = apps_ ? apps_->current() : nullptr;
    if (!index) return {};
    std::scoped_lock lock(lock_);
    const Connection* x = connection();
    if (!x || !x->windowManagerRunning()) return {};
    auto windows = numbers(property(x->c, askProperty(x->c, x->root, x->clientList)), XCB_ATOM_WINDOW);
    std::set<std::string> ids;
    // Several windows of one application collapse into one id in the set; windows the index can't
    // identify are left out.
    for (const auto& window : x->facts(windows)) {
        if (auto id = index->identify(window)) ids.insert(*id);
    }
    return ids;
}

std::optional<std::string> DesktopWorkspace::frontmostApplicationID() const {
    auto index = apps_ ? apps_->current() : nullptr;
    if (!index) return std::nullopt;
    std::scoped_lock lock(lock_);
    const Connection* x = connection();
    if (!x || !x->windowManagerRunning()) return std::nullopt;
    auto active = x->window(x->root, x->activeWindow);
    if (!active) return std::nullopt;
    return index->identify(x->facts({*active}).front());
}

void DesktopWorkspace::openFile(const std::filesystem::path& file, const std::string&) {
    const std::string uri =
        QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString();
    context_.post([uri](QObject&) { openWithDefaultApplication(uri); });
}

}  // namespace brindlecue
