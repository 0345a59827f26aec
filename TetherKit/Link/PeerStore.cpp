/*
 * Keeps an identity, a list of trusted peers and relay entries as three separate records. Each
 * public operation takes the lock, loads a record through read, changes the decoded value and
 * stores it whole through save. The private helpers take no lock and rely on the caller holding
 * it, because the mutex is not recursive. A record that did not decode travels with the loaded
 * value, so that the matching save function can set it aside just before the new one is written.
 */
#include "TetherKit/Link/PeerStore.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"

namespace tetherkit {
namespace {

const std::string identityAccount = "identity";
const std::string peersAccount = "peers";
const std::string relayAccount = "relay";

// A plain memset on a buffer about to be freed may be optimised away; OPENSSL_cleanse is not. The
// size stays as it was, so the bytes read as zeros afterwards.
void wipe(Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool equalBytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// The name becomes a folder under the root. A name such as "../x" would lead out of it, and a null
// byte would cut the path short when it reaches the system as a C string.
bool isPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

/// A record as read, and where it came from. The bytes may be a private key: wiped when dropped.
struct PeerStore::Record {
    std::string account;
    Bytes bytes;
    bool fromKeychain = false;

    Record(std::string name, Bytes content, bool keychain)
        : account(std::move(name)), bytes(std::move(content)), fromKeychain(keychain) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // Moving a vector leaves the source empty, so the source's destructor has nothing to wipe and
    // the bytes exist once.
    Record(Record&& other) noexcept = default;
    Record& operator=(Record&& other) noexcept {
        if (this != &other) {
            // Must come before the move: assigning to the vector releases the old buffer without
            // clearing it.
            wipe(bytes);
            account = std::move(other.account);
            bytes = std::move(other.bytes);
            fromKeychain = other.fromKeychain;
        }
        return *this;
    }
    ~Record() { wipe(bytes); }
};

/// A decoded record, and the record itself when it did not decode (it is set aside before the
/// operation's result replaces it).
template <class T>
struct PeerStore::Loaded {
    T value{};
    std::optional<Record> invalid;
};

PeerStore::PeerStore(std::string service, std::shared_ptr<KeychainStore> keychain, std::filesystem::path root)
    : service_(std::move(service)), keychain_(std::move(keychain)), root_(std::move(root)) {
    // Tests the member, since the parameter has already been moved from.
    if (!isPlainComponent(service_)) throw std::invalid_argument("service name must be one plain path component");
    if (!keychain_) throw std::invalid_argument("a peer store needs a keychain backend");
}

// ---- records ----

std::optional<PeerStore::Record> PeerStore::read(const std::string& account, Reading reading) {
    // The keychain is asked first and its item wins. When it has none, the file is tried, because
    // save falls back to a file whenever the keychain does not take a record.
    if (!keychain_->fileFallback()) {
        if (auto bytes = keychain_->read(service_, account)) return Record(account, std::move(*bytes), true);
    }
    try {
        if (auto bytes = files::read(KeychainStore::fileURL(root_, service_, account)))
            return Record(account, std::move(*bytes), false);
        return std::nullopt;
    } catch (const files::FileError& e) {
        // Callers about to replace the record, and identity(), read strictly: taking an I/O error
        // for an absent record would let them overwrite data that is still there. Callers that
        // just look read leniently.
        if (reading == Reading::strict)
            throw StorageError("cannot read the " + account + " record: " + e.what());
        log("TetherKit: cannot read the " + account + " record: " + e.what(), LogLevel::error);
        return std::nullopt;
    }
}

void PeerStore::save(ByteView bytes, const std::string& account) {
    if (!keychain_->fileFallback() && keychain_->write(bytes, service_, account)) {
        // A reported success is not enough: the item is read back and compared, and a missing or
        // different result falls through to the file.
        auto back = keychain_->read(service_, account);
        const bool same = back && crypto::constantTimeEqual(*back, bytes);
        // The copy read back may be a private key, so it is cleared before its buffer is freed.
        if (back) wipe(*back);
        if (same) {
            // The keychain holds it now; a leftover file copy would only go stale.
            KeychainStore::removeFile(root_, service_, account);
            return;
        }
    }
    try {
        KeychainStore::writeFile(bytes, root_, service_, account);
    } catch (const files::FileError& e) {
        throw StorageError("cannot store the " + account + " record: " + e.what());
    }
}

void PeerStore::setAside(const Record& record) {
    // Both kinds of record are kept under the same numbered names, and an earlier kept copy is
    // never replaced: each unusable record may be the one the user wants back.
    const auto path = KeychainStore::fileURL(root_, service_, record.account);
    std::filesystem::path aside;
    // A keychain record has no file to rename, so its bytes are written out as a new private file.
    // A record that came from a file is renamed instead.
    if (record.fromKeychain) {
        try {
            aside = files::keepAside(path, record.bytes, ".bak", 0600);
        } catch (const files::FileError& e) {
            throw StorageError("cannot keep the invalid " + record.account + " record: " + e.what());
        }
    } else if (auto kept = files::moveAside(path, ".bak")) {
        aside = *kept;
    } else {
        // Taken first, before building the message can make a call that changes errno.
        const std::error_code code(errno, std::generic_category());
        throw StorageError("cannot keep the invalid " + record.account + " record: " + code.message());
    }
    log("TetherKit: kept the invalid " + record.account + " record as " + aside.string(), LogLevel::error);
}

// ---- identity ----

Identity PeerStore::identity() {
    std::scoped_lock guard(lock_);
    if (cachedIdentity_) return *cachedIdentity_;
    if (auto record = read(identityAccount, Reading::strict)) {
        try {
            cachedIdentity_ = Identity::fromRawRepresentation(record->bytes);
            return *cachedIdentity_;
        } catch (const crypto::CryptoError&) {
            // If this throws, the error leaves identity() before a new key is generated, so the
            // old record is not overwritten without a kept copy.
            setAside(*record);
        }
    }
    auto identity = Identity::generate();
    const auto raw = identity.rawRepresentation();
    // Stored before it is cached. If storing throws, the cache stays empty and the next call
    // starts over, instead of handing out an identity that would be gone after a restart.
    save(raw.view(), identityAccount);
    cachedIdentity_ = identity;
    return identity;
}

// ---- trusted peers ----

PeerStore::Loaded<std::vector<TrustedPeer>> PeerStore::loadPeers(Reading reading) {
    Loaded<std::vector<TrustedPeer>> loaded;
    auto record = read(peersAccount, reading);
    if (!record) return loaded;
    try {
        loaded.value = TrustedPeer::decodeList(record->bytes);
    } catch (const json::DecodeError&) {
        loaded.invalid = std::move(record);
    }
    return loaded;
}

void PeerStore::savePeers(const Loaded<std::vector<TrustedPeer>>& loaded) {
    Bytes bytes;
    // The order is encode, set aside, save. A list that cannot be encoded thus fails while the
    // stored record is still untouched, and an invalid record has its kept copy before save can
    // replace it.
    try {
        bytes = TrustedPeer::encodeList(loaded.value);
    } catch (const json::EncodeError& e) {
        throw StorageError(std::string("cannot encode the peers record: ") + e.what());
    }
    if (loaded.invalid) setAside(*loaded.invalid);
    save(bytes, peersAccount);
}

std::vector<TrustedPeer> PeerStore::peers() {
    std::scoped_lock guard(lock_);
    return loadPeers(Reading::lenient).value;
}

void PeerStore::trust(ByteView key, const std::string& name) {
    std::scoped_lock guard(lock_);
    auto loaded = loadPeers(Reading::strict);
    // Either match is enough, so one call can drop two peers: with (K1, "A") and (K2, "B") stored,
    // trusting K1 as "B" removes both and leaves the single new entry.
    std::erase_if(loaded.value, [&](const TrustedPeer& peer) { return equalBytes(peer.key, key) || peer.name == name; });
    loaded.value.push_back(TrustedPeer{Bytes(key.begin(), key.end()), name, TrustedPeer::ReferenceClock::now(), std::nullopt});
    savePeers(loaded);
}

void PeerStore::remove(ByteView key) {
    std::scoped_lock guard(lock_);
    auto loaded = loadPeers(Reading::strict);
    std::erase_if(loaded.value, [&](const TrustedPeer& peer) { return equalBytes(peer.key, key); });
    savePeers(loaded);
}

std::optional<std::string> PeerStore::relayToken(ByteView key) {
    std::scoped_lock guard(lock_);
    auto loaded = loadPeers(Reading::strict);
    // Points into the loaded list, so the token set below is part of what savePeers encodes.
    auto peer = std::ranges::find_if(loaded.value, [&](const TrustedPeer& p) { return equalBytes(p.key, key); });
    if (peer == loaded.value.end()) return std::nullopt;
    // An issued token is returned as it is and nothing is written, so repeated calls give the same
    // token.
    if (peer->relayToken) return peer->relayToken;
    std::array<std::byte, 32> random{};
    crypto::randomBytes(random);
    peer->relayToken = base64::encodeURL(random);
    OPENSSL_cleanse(random.data(), random.size());
    // Must succeed before the token is returned; if it throws, the caller gets no token that the
    // store does not know.
    savePeers(loaded);
    return peer->relayToken;
}

std::optional<std::string> PeerStore::existingRelayToken(ByteView key) {
    std::vector<TrustedPeer> list;
    {
        // The lock covers the load alone; the search runs on a private copy of the list.
        std::scoped_lock guard(lock_);
        list = loadPeers(Reading::lenient).value;
    }
    auto peer = std::ranges::find_if(list, [&](const TrustedPeer& p) { return equalBytes(p.key, key); });
    // Nullopt stands for two cases here: no peer with this key, or a peer that has not been issued
    // a token.
    return peer == list.end() ? std::nullopt : peer->relayToken;
}

// ---- relay information ----

PeerStore::Loaded<std::map<std::string, PeerStore::RelayInfo>> PeerStore::loadRelay(Reading reading) {
    Loaded<std::map<std::string, RelayInfo>> loaded;
    auto record = read(relayAccount, reading);
    if (!record) return loaded;
    try {
        const auto value = json::parse(toString(record->bytes));
        const auto& object = json::object(value, "relay information");
        for (const auto& [host, entry] : object.items()) {
            loaded.value[host] = RelayInfo{json::read<std::string>(entry, "url"), json::read<std::string>(entry, "room"),
                                           json::read<std::string>(entry, "token")};
        }
    } catch (const json::DecodeError&) {
        // Entries before the bad one are already in the map. With three hosts of which the last
        // lacks "room", the result is an empty map and the whole record is kept as invalid, not a
        // map of two that would later be saved as if complete.
        loaded.value.clear();
        loaded.invalid = std::move(record);
    }
    return loaded;
}

void PeerStore::saveRelay(const Loaded<std::map<std::string, RelayInfo>>& loaded) {
    json::Json object = json::Json::object();
    for (const auto& [host, info] : loaded.value)
        object[host] = json::Json{{"url", info.url}, {"room", info.room}, {"token", info.token}};
    std::string text;
    // Encoding comes first for the same reason as in savePeers: a failure here leaves the stored
    // record alone.
    try {
        text = json::dump(object);
    } catch (const json::EncodeError& e) {
        throw StorageError(std::string("cannot encode the relay record: ") + e.what());
    }
    if (loaded.invalid) setAside(*loaded.invalid);
    save(asBytes(text), relayAccount);
}

std::optional<PeerStore::RelayInfo> PeerStore::relayInfo(const std::string& host) {
    std::scoped_lock guard(lock_);
    auto loaded = loadRelay(Reading::lenient);
    auto entry = loaded.value.find(host);
    if (entry == loaded.value.end()) return std::nullopt;
    return entry->second;
}

void PeerStore::setRelayInfo(const RelayInfo& info, const std::string& host) {
    std::scoped_lock guard(lock_);
    auto loaded = loadRelay(Reading::strict);
    loaded.value[host] = info;
    saveRelay(loaded);
}

void PeerStore::removeRelayInfo(const std::string& host) {
    std::scoped_lock guard(lock_);
    auto loaded = loadRelay(Reading::strict);
    loaded.value.erase(host);
    saveRelay(loaded);
}

// ---- reset ----

void PeerStore::reset() {
    std::scoped_lock guard(lock_);
    cachedIdentity_.reset();
    // Both places are cleared for each record, because read falls through to the file when the
    // keychain has nothing: a file left behind would bring the old record back.
    for (const std::string& account : {identityAccount, peersAccount, relayAccount}) {
        keychain_->deleteItem(service_, account);
        KeychainStore::removeFile(root_, service_, account);
    }
}

}  // namespace tetherkit
