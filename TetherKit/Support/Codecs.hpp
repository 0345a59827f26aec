#pragma once

// The video codec libraries (libavcodec, libavutil, libswscale), opened on first use instead of
// at start-up: their dependency tree (x265, rav1e, librsvg, ...) costs memory that an idle
// application without a video stream should not pay. Only the few entry points the H.264
// encoder and decoder call are resolved.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace tetherkit {

// One row per entry point: the library that holds it and its name.
#define TETHERKIT_CODEC_FUNCTIONS(X)  \
    X(avutil, av_d2q)                  \
    X(avutil, av_frame_alloc)          \
    X(avutil, av_frame_free)           \
    X(avutil, av_frame_get_buffer)     \
    X(avutil, av_frame_make_writable)  \
    X(avutil, av_frame_move_ref)       \
    X(avutil, av_frame_unref)          \
    X(avutil, av_mallocz)              \
    X(avutil, av_opt_set)              \
    X(avutil, av_strerror)             \
    X(avcodec, av_new_packet)          \
    X(avcodec, av_packet_alloc)        \
    X(avcodec, av_packet_free)         \
    X(avcodec, av_packet_unref)        \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_find_decoder)   \
    X(avcodec, avcodec_find_encoder_by_name) \
    X(avcodec, avcodec_free_context)   \
    X(avcodec, avcodec_open2)          \
    X(avcodec, avcodec_receive_frame)  \
    X(avcodec, avcodec_receive_packet) \
    X(avcodec, avcodec_send_frame)     \
    X(avcodec, avcodec_send_packet)    \
    X(swscale, sws_freeContext)        \
    X(swscale, sws_getCachedContext)   \
    X(swscale, sws_getCoefficients)    \
    X(swscale, sws_scale)              \
    X(swscale, sws_setColorspaceDetails)

/// The resolved entry points, called as `codecs->avcodec_open2(...)`.
struct CodecFunctions {
#define TETHERKIT_CODEC_MEMBER(library, name) decltype(&::name) name = nullptr;
    TETHERKIT_CODEC_FUNCTIONS(TETHERKIT_CODEC_MEMBER)
#undef TETHERKIT_CODEC_MEMBER
};

/// The file names the libraries are opened by.
struct CodecLibraryNames {
    std::string avutil;
    std::string avcodec;
    std::string swscale;
    /// The sonames of the versions this program was built against.
    static CodecLibraryNames installed();
};

/// Opens the three libraries and resolves every entry point. On failure returns false, says in
/// `error` which library or symbol is missing, and releases its handles (what was mapped stays
/// mapped).
bool loadCodecs(const CodecLibraryNames& names, CodecFunctions& out, std::string& error);

/// The process's codec functions: loaded once, on the first call, from any thread; none when
/// loading failed (`error`, when given, then says why; later calls give the same answer).
const CodecFunctions* codecs(std::string* error = nullptr);

}  // namespace tetherkit
