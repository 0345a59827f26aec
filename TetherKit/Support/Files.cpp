/*
 * Reads whole files, and replaces or sets them aside without showing a half-written one under the
 * final name. Both writers use writeTemporary(), which fills and syncs a hidden file in the
 * target's folder. A rename then publishes it, over the target in writeAtomically() or under a
 * free name in keepAside(), and the folder is synced. Causes of failure travel in errno, so it is
 * captured before a clean-up call can change it.
 */
#include "TetherKit/Support/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace tetherkit::files {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// For "a.json" this gives ".a.json.tmp" and a random number, which keeps concurrent writers apart.
// One generator per thread needs no lock.
std::string temporaryName(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return "." + target.filename().string() + ".tmp" + std::to_string(generator());
}

}  // namespace

std::optional<Bytes> read(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        // A missing file is an ordinary answer, distinct from an empty file, which gives empty
        // Bytes.
        if (errno == ENOENT) return std::nullopt;
        throw FileError("cannot open " + path.string(), lastError());
    }
    Bytes out;
    std::byte buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("cannot read " + path.string(), lastError());
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

void makePrivateDirectory(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    // Only the last folder gets `mode`; missing parents get the default one. An error here is
    // dropped because mkdir then fails and reports it. A folder that already exists keeps its
    // mode.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        throw FileError("cannot create " + folder.string(), lastError());
}

void writeAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
    writeAtomically(path, bytes, mode, WriteObserver{});
}

namespace {

/// Writes `bytes` to a new temporary file beside `path`, created with `mode` from the first byte
/// and synced; returns its name. Creates the folder (0700) if needed. Nothing is left on failure.
std::filesystem::path writeTemporary(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                                     const std::function<void(WriteStep)>& reached) {
    // A bare file name has no parent path and means the current folder. Staying in the target's
    // folder keeps the later rename within one file system, as an atomic replacement requires.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    makePrivateDirectory(folder);
    const auto temporary = folder / temporaryName(path);
    // O_EXCL makes a name collision fail instead of overwriting another writer's file.
    Descriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (file.fd < 0) throw FileError("cannot create " + temporary.string(), lastError());
    auto fail = [&](const char* what) {
        auto code = lastError();
        ::unlink(temporary.c_str());
        throw FileError(std::string(what) + " " + temporary.string(), code);
    };
    // The umask may have taken bits away; set exactly the mode asked for.
    if (::fchmod(file.fd, mode) != 0) fail("cannot set the mode of");
    reached(WriteStep::created);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    reached(WriteStep::written);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(file.fd) != 0) fail("cannot sync");
    reached(WriteStep::synced);
    return temporary;
}

void syncFolderOf(const std::filesystem::path& path) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Best effort: the rename has already happened, so a failure here is not reported.
    if (dir.fd >= 0) ::fsync(dir.fd);
}

/// Renames `from` to the first free one of `path` + `suffix`, `path` + ".2" + `suffix`, … without
/// ever replacing a name that is taken. None when nothing was moved; errno says why.
std::optional<std::filesystem::path> renameAside(const std::filesystem::path& from, const std::filesystem::path& path,
                                                 const std::string& suffix) {
    for (int copy = 1; copy <= keptCopies; ++copy) {
        auto aside = path;
        // With path "a.json" and suffix ".bad", the names tried are "a.json.bad", "a.json.2.bad",
        // "a.json.3.bad" and so on up to keptCopies.
        if (copy > 1) aside += "." + std::to_string(copy);
        aside += suffix;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
        // A file system that cannot refuse to replace: look first (a copy made between the look
        // and the rename is the one case left).
        struct stat info {};
        // lstat does not follow links, so even a dangling link counts as a taken name.
        if (::lstat(aside.c_str(), &info) == 0) continue;
        if (errno != ENOENT) return std::nullopt;
        if (::rename(from.c_str(), aside.c_str()) == 0) return aside;
        return std::nullopt;
    }
    // The fallback above may have left another value in errno; callers must see that the names ran
    // out.
    errno = EEXIST;
    return std::nullopt;
}

}  // namespace

void writeAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                     const WriteObserver& afterStep) {
    auto reached = [&](WriteStep step) {
        if (afterStep) afterStep(step);
    };
    const auto temporary = writeTemporary(path, bytes, mode, reached);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto code = lastError();
        ::unlink(temporary.c_str());
        throw FileError("cannot rename " + temporary.string(), code);
    }
    reached(WriteStep::renamed);
    syncFolderOf(path);
}

// The file itself moves, so `path` is free afterwards. A missing file gives nullopt with errno
// ENOENT.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, const std::string& suffix) {
    return renameAside(path, path, suffix);
}

std::filesystem::path keepAside(const std::filesystem::path& path, ByteView bytes, const std::string& suffix,
                                mode_t mode) {
    // The copy is complete and synced before it gets its visible name, and the file at `path` is
    // not touched.
    const auto temporary = writeTemporary(path, bytes, mode, [](WriteStep) {});
    auto kept = renameAside(temporary, path, suffix);
    if (!kept) {
        auto code = lastError();
        ::unlink(temporary.c_str());
        throw FileError("cannot keep a copy of " + path.string(), code);
    }
    syncFolderOf(*kept);
    return *kept;
}

}  // namespace tetherkit::files
