/*
 * Reads rectangles of the X root window as 32-bit pictures and reports the monitors and the
 * pointer. monitors(), pointer(), canCapture() and grab() each begin with connect(), which keeps a
 * live connection or opens a new one, so a lost connection is replaced on the next call. grab()
 * has the server write into a shared memory segment where it can, and otherwise copies a plain
 * reply into `plainPixels_`. Both buffers belong to the grabber and are reused, so a later grab
 * overwrites the pixels of an earlier one.
 */
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace brindlecue {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free() as the deleter. A
// null reply is held as null and nothing is freed.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Gives "grab failed (X error 8)" for error code 8, or the bare text when there is no error
// record, as after a broken connection. The caller still owns `error` and frees it.
std::string errorText(const char* what, const xcb_generic_error_t* error) {
    std::string text = what;
    if (error) text += " (X error " + std::to_string(error->error_code) + ")";
    return text;
}

// True when the root's pixels are 32 bits of blue, green, red, x in memory order.
bool acceptedFormat(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    if (screen->root_depth != 24 && screen->root_depth != 32) return false;
    // With the least significant byte first, the blue mask 0xff checked below is byte 0 of a pixel
    // and the red mask 0xff0000 is byte 2.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool bpp32 = false;
    // Depth counts only the colour bits; a server may pack depth 24 into 3 bytes, which the
    // 4-bytes-a-pixel arithmetic in grab() could not read.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth) bpp32 = it.data->bits_per_pixel == 32;
    if (!bpp32) return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != screen->root_depth) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            const auto* v = visuals.data;
            if (v->visual_id != screen->root_visual) continue;
            return v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
        }
    }
    return false;
}

}  // namespace

XcbScreenGrabber::XcbScreenGrabber(std::string displayName) : displayName_(std::move(displayName)) {}

XcbScreenGrabber::~XcbScreenGrabber() { disconnect(); }

bool XcbScreenGrabber::connect(std::string& error) {
    if (connection_ && !xcb_connection_has_error(connection_)) return true;
    // Clears away a connection that has failed, together with its segment, before a new one is
    // opened.
    disconnect();
    int screenNumber = 0;
    // A null name makes xcb take the display from the DISPLAY environment variable.
    connection_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
    // xcb_connect() reports failure through an object in error state, which must still be
    // released; disconnect() does that and resets the pointer.
    if (!connection_ || xcb_connection_has_error(connection_)) {
        error = "cannot connect to the X display";
        disconnect();
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto screens = xcb_setup_roots_iterator(setup);
    // Walks to the screen named by the display string; if there are fewer, `rem` reaches 0 and the
    // connection is given up.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        error = "the X display has no such screen";
        disconnect();
        return false;
    }
    const xcb_screen_t* screen = screens.data;
    root_ = screen->root;
    rootWidth_ = screen->width_in_pixels;
    rootHeight_ = screen->height_in_pixels;
    formatAccepted_ = acceptedFormat(setup, screen);

    auto shm = own(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    // Passing a segment by file descriptor came with MIT-SHM 1.2, so a server with 1.1 gets the
    // plain path in grab().
    shmAvailable_ = shm && (shm->major_version > 1 || (shm->major_version == 1 && shm->minor_version >= 2));
    auto randr = own(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    // The monitor list that monitors() asks for came with RandR 1.5.
    randrAvailable_ = randr && (randr->major_version > 1 || randr->minor_version >= 5);
    return true;
}

// The detach needs a live connection, while our own mapping is removed in either case. The zeroed
// fields make a second call do nothing.
void XcbScreenGrabber::releaseSegment() {
    if (shmSegment_ && connection_ && !xcb_connection_has_error(connection_))
        xcb_shm_detach(connection_, shmSegment_);
    if (shmAddress_) munmap(shmAddress_, shmSize_);
    shmSegment_ = 0;
    shmAddress_ = nullptr;
    shmSize_ = 0;
}

void XcbScreenGrabber::disconnect() {
    // Must come before xcb_disconnect(), since the detach is sent over this connection.
    releaseSegment();
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
}

// Expects an open connection. The segment only grows: after a 1920 × 1080 grab (8,294,400 bytes) a
// 1280 × 720 one (3,686,400) reuses it, while a larger picture replaces it. On false no segment is
// held, and grab() takes the plain path.
bool XcbScreenGrabber::ensureSegment(std::size_t bytes) {
    if (shmSegment_ && shmSize_ >= bytes) return true;
    releaseSegment();
    const int fd = memfd_create("brindlecue-screen", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return false;
    }
    // The mapping has to be shared, or the server's writes would not show here. Populating it up
    // front spares the first grab the page faults.
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
        close(fd);
        return false;
    }
    const std::uint32_t segment = xcb_generate_id(connection_);
    // The server receives the descriptor; xcb closes our copy once it is sent.
    auto cookie = xcb_shm_attach_fd_checked(connection_, segment, fd, 0);
    // Waits for the server's verdict. On refusal only the mapping is undone, because the
    // descriptor already belongs to xcb.
    if (auto* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        munmap(address, bytes);
        return false;
    }
    // Recorded only once every step has succeeded, so the fields never describe half a segment.
    shmSegment_ = segment;
    shmAddress_ = address;
    shmSize_ = bytes;
    return true;
}

std::vector<Monitor> XcbScreenGrabber::monitors() {
    std::string error;
    if (!connect(error)) return {};
    std::vector<Monitor> result;
    if (randrAvailable_) {
        auto reply = own(xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
        if (reply) {
            // All name requests go out before the first reply is awaited, so the names cost about
            // one round trip rather than one per monitor.
            std::vector<std::pair<Monitor, xcb_get_atom_name_cookie_t>> pending;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const auto* info = it.data;
                Monitor m;
                // The first output's id, or for a monitor without outputs its name atom with the
                // top bit set: atom 0x46 becomes 0x80000046. X resource ids leave that bit clear,
                // so the two kinds cannot collide.
                m.id = info->nOutput > 0 ? xcb_randr_monitor_info_outputs(info)[0] : (0x80000000u | info->name);
                m.bounds = {info->x, info->y, info->width, info->height};
                m.primary = info->primary != 0;
                pending.emplace_back(m, xcb_get_atom_name(connection_, info->name));
            }
            for (auto& [m, cookie] : pending) {
                // The name comes without a terminating zero, hence the explicit length. If the
                // reply fails, the monitor is still listed, with an empty name.
                if (auto name = own(xcb_get_atom_name_reply(connection_, cookie, nullptr)))
                    m.name.assign(xcb_get_atom_name_name(name.get()),
                                  static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
                result.push_back(std::move(m));
            }
            // An empty list is returned as it stands; a failed reply, in contrast, falls through
            // to the root window below.
            return result;
        }
    }
    // No RandR: the root window is the one monitor.
    if (rootWidth_ > 0 && rootHeight_ > 0) result.push_back({0x80000000u, {0, 0, rootWidth_, rootHeight_}, true, {}});
    return result;
}

std::optional<PointerPosition> XcbScreenGrabber::pointer() {
    std::string error;
    if (!connect(error)) return std::nullopt;
    auto reply = own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // The coordinates refer to our root only while the pointer is on this X screen.
    if (!reply || !reply->same_screen) return std::nullopt;
    return PointerPosition{reply->root_x, reply->root_y};
}

// Tries a real grab of one pixel, as the server may refuse even when the format fits. It goes
// through the same buffers as any grab, so it disturbs the picture grabbed before.
bool XcbScreenGrabber::canCapture() {
    std::string error;
    if (!connect(error) || !formatAccepted_) return false;
    return grab({0, 0, 1, 1}, error).has_value();
}

std::optional<BgrxImage> XcbScreenGrabber::grab(const PixelRect& rect, std::string& error) {
    if (!connect(error)) return std::nullopt;
    if (!formatAccepted_) {
        error = "the screen's pixel format is not supported";
        return std::nullopt;
    }
    // Keeps the sizes within the 16-bit fields of the request and the byte count below 2^32: 32767
    // × 32767 × 4 = 4,294,705,156.
    if (rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767) {
        error = "empty capture rectangle";
        return std::nullopt;
    }
    const std::size_t bytes = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 4;
    // When no segment can be had, the plain request further down takes over; once one is in place,
    // a failed grab is reported and not tried again that way.
    if (shmAvailable_ && ensureSegment(bytes)) {
        xcb_generic_error_t* xerror = nullptr;
        auto reply = own(xcb_shm_get_image_reply(
            connection_,
            xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                              static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0),
            &xerror));
        if (!reply) {
            error = errorText("shared-memory grab failed", xerror);
            std::free(xerror);
            // An error for this one request, such as a rectangle outside the root, leaves the
            // connection in use; only a broken one is dropped, for the next call to reopen.
            if (xcb_connection_has_error(connection_)) disconnect();
            return std::nullopt;
        }
        // Rows are packed at width × 4 bytes from the start of the segment, even when the segment
        // is larger than this picture.
        return BgrxImage{static_cast<const std::uint8_t*>(shmAddress_), rect.width, rect.height, rect.width * 4};
    }
    xcb_generic_error_t* xerror = nullptr;
    auto reply = own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(rect.x),
                      static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                      static_cast<std::uint16_t>(rect.height), ~0u),
        &xerror));
    if (!reply) {
        error = errorText("grab failed", xerror);
        std::free(xerror);
        if (xcb_connection_has_error(connection_)) disconnect();
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    // Checked before the copy, which takes `bytes` bytes and would otherwise read past the end of
    // the reply.
    if (length < bytes) {
        error = "short image from the X server";
        return std::nullopt;
    }
    const auto* data = xcb_get_image_data(reply.get());
    // Copied because the reply and its data are freed on return.
    plainPixels_.assign(data, data + bytes);
    return BgrxImage{plainPixels_.data(), rect.width, rect.height, rect.width * 4};
}

}  // namespace brindlecue
