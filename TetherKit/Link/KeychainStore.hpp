#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

/// The low-level storage of the peer store's records: items of the user's keychain, addressed by
/// a service and an account name, and the private files that stand in for them.
///
/// The keychain itself is a backend behind this interface. The platform's backend is `platform()`;
/// tests install a fake to exercise the read-back fallback. The file side is the same for every
/// backend and lives in the static functions below.
class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    /// True when every record lives in its file only: the running program's code signature has no
    /// team identifier. Fixed for the life of the process.
    virtual bool fileFallback() const = 0;

    /// The item's bytes, or nullopt when there is none or it cannot be read (never prompts).
    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;

    /// Replaces the item (readable after the first unlock, never migrated to another device);
    /// true on success.
    virtual bool write(ByteView bytes, const std::string& service, const std::string& account) = 0;

    /// Deletes the item; a missing item or a failure is ignored.
    virtual void deleteItem(const std::string& service, const std::string& account) = 0;

    /// The backend of this platform. Linux programs carry no code signature, hence no team
    /// identifier: `fileFallback()` is true and the keychain is never used for records.
    static std::shared_ptr<KeychainStore> platform();

    /// Where the record `account` of `service` is kept as a file: `root`/`service`/`account`.bin.
    static std::filesystem::path fileURL(const std::filesystem::path& root, const std::string& service,
                                         const std::string& account);

    /// Writes the file atomically, private from its first byte (0600, in a 0700 folder).
    /// Throws files::FileError when it cannot be written.
    static void writeFile(ByteView bytes, const std::filesystem::path& root, const std::string& service,
                          const std::string& account);

    /// Deletes the file when it exists; a failure is ignored.
    static void removeFile(const std::filesystem::path& root, const std::string& service,
                           const std::string& account);
};

}  // namespace tetherkit
