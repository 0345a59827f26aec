#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit::files {

/// A file operation that failed for another reason than the file being absent.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, std::error_code code) : std::runtime_error(what + ": " + code.message()), code_(code) {}
    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

/// The whole file, or nullopt when it does not exist. Any other failure throws FileError, so an
/// unreadable file is never mistaken for a missing one.
std::optional<Bytes> read(const std::filesystem::path& path);

/// Creates the folder and its missing parents; the folder itself gets `mode` (0700 by default).
void makePrivateDirectory(const std::filesystem::path& folder, mode_t mode = 0700);

/// Replaces `path` with `bytes` atomically: a temporary file in the same folder, created with
/// `mode` from the first byte, written, fsynced, renamed over the target, folder fsynced. A
/// reader sees the old content or the new, never a mix. Creates the folder (0700) if needed.
void writeAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode = 0600);

/// The steps of an atomic write, in order; an observer is told after each one.
enum class WriteStep { created, written, synced, renamed };
using WriteObserver = std::function<void(WriteStep)>;

/// `writeAtomically` that reports each finished step to `afterStep` (tests stop a write there).
void writeAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                     const WriteObserver& afterStep);

/// How many kept copies of one file `moveAside` makes at most.
inline constexpr int keptCopies = 100;

/// Renames `path` to `path` + `suffix` ("scripts.json.bak"), or, when that name is taken, to the
/// first free one of `path` + ".2" + `suffix`, ".3", … up to `keptCopies`: an earlier kept copy
/// is never replaced. Returns where the file went; none when it was not moved (errno says why:
/// ENOENT for no file, EEXIST when every name is taken).
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, const std::string& suffix = ".bak");

/// Keeps `bytes` under the name `moveAside(path, suffix)` would give (`path` itself is left
/// alone): written with `mode` from the first byte and synced under a temporary name, then
/// renamed to the first free kept name, so an earlier kept copy is never replaced. Returns where
/// the copy went; throws FileError when it could not be kept (EEXIST when every name is taken).
std::filesystem::path keepAside(const std::filesystem::path& path, ByteView bytes, const std::string& suffix = ".bak",
                                mode_t mode = 0600);

}  // namespace tetherkit::files
