#include "TetherKit/Support/Codecs.hpp"

#include <dlfcn.h>

#include <mutex>

namespace tetherkit {
namespace {

#define TETHERKIT_STRINGIFY2(x) #x
#define TETHERKIT_STRINGIFY(x) TETHERKIT_STRINGIFY2(x)

struct Handles {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* swscale = nullptr;
    void close() {
        for (void** h : {&swscale, &avcodec, &avutil})
            if (*h) {
                dlclose(*h);
                *h = nullptr;
            }
    }
};

bool open(void*& handle, const std::string& name, std::string& error) {
    dlerror();
    // Never unmapped, not even after a failed load: the libraries and their dependencies keep
    // global state set up when they were mapped, which must stay valid (and reachable).
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle) return true;
    const char* why = dlerror();
    error = "cannot load " + name + (why ? std::string(": ") + why : std::string());
    return false;
}

}  // namespace

CodecLibraryNames CodecLibraryNames::installed() {
    return {"libavutil.so." TETHERKIT_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
            "libavcodec.so." TETHERKIT_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
            "libswscale.so." TETHERKIT_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)};
}

bool loadCodecs(const CodecLibraryNames& names, CodecFunctions& out, std::string& error) {
    Handles handles;
    // libavutil first: the other two need it.
    if (!open(handles.avutil, names.avutil, error) || !open(handles.avcodec, names.avcodec, error) ||
        !open(handles.swscale, names.swscale, error)) {
        handles.close();
        return false;
    }
    CodecFunctions functions;
    bool complete = true;
#define TETHERKIT_CODEC_RESOLVE(library, name)                                                        \
    if (complete) {                                                                                   \
        functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handles.library, #name));   \
        if (!functions.name) {                                                                        \
            error = "cannot find " #name " in " + names.library;                                      \
            complete = false;                                                                         \
        }                                                                                             \
    }
    TETHERKIT_CODEC_FUNCTIONS(TETHERKIT_CODEC_RESOLVE)
#undef TETHERKIT_CODEC_RESOLVE
    if (!complete) {
        handles.close();
        return false;
    }
    // The libraries stay open for the life of the process: pictures and contexts made by them
    // may outlive any one caller.
    out = functions;
    return true;
}

const CodecFunctions* codecs(std::string* error) {
    static std::once_flag once;
    static CodecFunctions functions;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] { loaded = loadCodecs(CodecLibraryNames::installed(), functions, failure); });
    if (!loaded && error) *error = failure;
    return loaded ? &functions : nullptr;
}

}  // namespace tetherkit
