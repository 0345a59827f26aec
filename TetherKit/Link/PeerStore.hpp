#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Link/Identity.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/TrustedPeer.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Paths.hpp"

namespace tetherkit {

/// The device's identity, the peers it trusts and, on the phone side, what it remembers about the
/// relay of each Mac. Three records ("identity", "peers", "relay") are kept through a
/// `KeychainStore`: in the keychain when the backend has one, otherwise (and whenever a keychain
/// write does not read back unchanged) in private files under `root`/`service`/.
///
/// Every operation holds the store's lock for its whole read-modify-write, so concurrent trusts,
/// removals and token issues never lose each other's changes. Only the identity is cached; two
/// stores with the same service see each other's writes.
///
/// Nothing stored is ever lost silently:
/// - a record that exists but cannot be read (an I/O error) makes every operation that would
///   replace it, and `identity()`, throw `StorageError`, and the record stays as it is;
/// - an identity of the wrong length, and a peers or relay record that does not decode, is set
///   aside as "<account>.bin.bak" before a new record replaces it;
/// - a record that cannot be written throws `StorageError` instead of being reported as stored.
/// The reading operations (`peers`, `existingRelayToken`, `relayInfo`) never throw: an unreadable
/// or undecodable record reads as absent.
class PeerStore {
public:
    /// What the phone app keeps about the relay of one Mac. All three keys are required in JSON.
    struct RelayInfo {
        std::string url;
        std::string room;
        std::string token;
        friend bool operator==(const RelayInfo&, const RelayInfo&) = default;
    };

    /// A record could not be read, set aside, encoded or written. The message says which and why.
    class StorageError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    /// The service name used when the application has no bundle identifier of its own.
    static constexpr std::string_view defaultService = "com.velmora.pocketsteer.host";

    /// Reads nothing. `service` names the keychain items and the folder of the files; it must be
    /// one plain path component (std::invalid_argument otherwise).
    explicit PeerStore(std::string service = std::string(defaultService),
                       std::shared_ptr<KeychainStore> keychain = KeychainStore::platform(),
                       std::filesystem::path root = paths::dataHome());

    PeerStore(const PeerStore&) = delete;
    PeerStore& operator=(const PeerStore&) = delete;

    const std::string& service() const { return service_; }
    const std::filesystem::path& root() const { return root_; }

    /// The device's identity: loaded, or created and stored when there is none. Cached for the
    /// life of the store (until `reset`). Throws StorageError when the stored identity cannot be
    /// read (it is kept) or a new one cannot be stored.
    Identity identity();

    /// The trusted peers in stored order; empty when the record is absent, unreadable or
    /// undecodable.
    std::vector<TrustedPeer> peers();

    /// Drops every peer with this key or this name (exact bytes) and appends a new record with
    /// `pairedAt` = now and no relay token. Throws StorageError.
    void trust(ByteView key, const std::string& name);

    /// Drops every peer with this key and stores the list, also when nothing was dropped.
    /// Throws StorageError.
    void remove(ByteView key);

    /// The relay token of the first peer with this key, issued and stored when it has none (43
    /// characters of URL-safe Base64 over 32 random bytes); nullopt for an unknown key, with
    /// nothing stored. Throws StorageError.
    std::optional<std::string> relayToken(ByteView key);

    /// The stored relay token of the first peer with this key; never issues one.
    std::optional<std::string> existingRelayToken(ByteView key);

    /// The relay information kept for a Mac (phone side).
    std::optional<RelayInfo> relayInfo(const std::string& host);
    /// Sets or replaces the entry for `host`. Throws StorageError.
    void setRelayInfo(const RelayInfo& info, const std::string& host);
    /// Removes the entry for `host` if present and stores the map. Throws StorageError.
    void removeRelayInfo(const std::string& host);

    /// Forgets everything: the cached identity, then the three records in the keychain and in
    /// their files. Failures are ignored; the next `identity()` creates a new identity.
    void reset();

private:
    struct Record;
    template <class T>
    struct Loaded;

    enum class Reading { lenient, strict };

    std::optional<Record> read(const std::string& account, Reading reading);
    void save(ByteView bytes, const std::string& account);
    void setAside(const Record& record);
    Loaded<std::vector<TrustedPeer>> loadPeers(Reading reading);
    void savePeers(const Loaded<std::vector<TrustedPeer>>& loaded);
    Loaded<std::map<std::string, RelayInfo>> loadRelay(Reading reading);
    void saveRelay(const Loaded<std::map<std::string, RelayInfo>>& loaded);

    std::string service_;
    std::shared_ptr<KeychainStore> keychain_;
    std::filesystem::path root_;
    std::mutex lock_;
    std::optional<Identity> cachedIdentity_;
};

}  // namespace tetherkit
