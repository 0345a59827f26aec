/*
 * Exercises a store that keeps an identity, a list of trusted peers and relay details as three
 * records, each held in a keychain or in a private file. The fixture gives the stores a scratch
 * folder, so a test can plant a record before use, inspect it afterwards, or open a second store
 * over the same data to see what was persisted. The fake keychain counts calls and fails on
 * demand, which drives the choice between keychain and file. Tests that pass no keychain expect
 * the platform one to leave the records in files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"
#include "Support/TestPath.hpp"

using namespace tetherkit;
namespace fs = std::filesystem;

namespace {

/// A keychain whose failures the test chooses.
class FakeKeychain final : public KeychainStore {
public:
    // rejectsWrites fails at the write itself. The last two accept the write and show their fault
    // only on reading back, so the return value of write() alone does not prove that a record was
    // kept.
    enum class Behaviour { works, rejectsWrites, readsBackOtherBytes, readsNothing };

    // With fallback true the store is expected to use files and make no read or write here, though
    // reset() still asks for deletions.
    explicit FakeKeychain(bool fallback = false, Behaviour behaviour = Behaviour::works)
        : fallback_(fallback), behaviour_(behaviour) {}

    bool fileFallback() const override { return fallback_; }

    // The call is counted before the behaviour is applied, so failing reads count too. Garbling
    // applies only to an item that exists: an account not yet written still reads as absent.
    std::optional<Bytes> read(const std::string& service, const std::string& account) override {
        std::scoped_lock guard(mutex_);
        ++reads;
        if (behaviour_ == Behaviour::readsNothing) return std::nullopt;
        auto item = items.find({service, account});
        if (item == items.end()) return std::nullopt;
        if (behaviour_ == Behaviour::readsBackOtherBytes) return toBytes("garbled");
        return item->second;
    }
    // A rejected write is counted but leaves any earlier item unchanged.
    bool write(ByteView bytes, const std::string& service, const std::string& account) override {
        std::scoped_lock guard(mutex_);
        ++writes;
        if (behaviour_ == Behaviour::rejectsWrites) return false;
        items[{service, account}] = Bytes(bytes.begin(), bytes.end());
        return true;
    }
    // The account is logged even if it holds no item, so a test can see the request and its order
    // when the keychain is empty.
    void deleteItem(const std::string& service, const std::string& account) override {
        std::scoped_lock guard(mutex_);
        deleted.push_back(account);
        items.erase({service, account});
    }

    // Guards the members below inside the overrides; tests read them without it, so they must do
    // so only while no other thread uses the store.
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes> items;
    int reads = 0;
    int writes = 0;
    std::vector<std::string> deleted;

private:
    bool fallback_;
    Behaviour behaviour_;
};

// A 32-byte key made of one repeated byte. Keys differ for n from 0 to 255; 256 would wrap and
// equal keyOf(0).
Bytes keyOf(int n) { return Bytes(32, std::byte(n)); }

class PeerStoreTest : public ::testing::Test {
protected:
    // Clears what an aborted run may have left. The folder is not created here, because tests
    // check when the store itself creates it.
    void SetUp() override {
        root = brindlecue::testing::testPath("brindlecue-peerstore");
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Each call builds a separate store over the same folder, so a second call acts like a
    // restart; pass the same keychain to carry its items over as well.
    PeerStore makeStore(std::shared_ptr<KeychainStore> keychain = KeychainStore::platform()) {
        return PeerStore(service, std::move(keychain), root);
    }
    fs::path file(const std::string& account) const { return root / service / (account + ".bin"); }
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. If stat fails, the
    // expectation is recorded and the zeroed struct yields 0.
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Takes the full file name, unlike file(), so that backups such as peers.bin.bak can be read
    // too.
    std::string contents(const std::string& name) const { return toString(files::read(root / service / name).value()); }

    const std::string service = "com.example.peerstore-test";
    fs::path root;
};

TEST_F(PeerStoreTest, IdentityIsCreatedOncePrivatelyAndStableAcrossStores) {
    auto store = makeStore();
    EXPECT_TRUE(store.peers().empty());
    EXPECT_FALSE(fs::exists(root)) << "creating a store and listing peers writes nothing";

    const auto first = store.identity();
    EXPECT_EQ(store.identity().publicKey(), first.publicKey());
    EXPECT_EQ(files::read(file("identity"))->size(), 32u);
    EXPECT_EQ(modeOf(file("identity")), 0600u);
    EXPECT_EQ(modeOf(root / service), 0700u);

    // A new store has nothing in memory, so an equal key here must come from the file.
    auto again = makeStore();
    EXPECT_EQ(again.identity().publicKey(), first.publicKey());
    // The stored key signs: what the reloaded identity signs verifies under the first public key.
    const auto message = asBytes("proof");
    EXPECT_TRUE(crypto::verifySignature(first.publicKey(), message, again.identity().sign(message)));
}

TEST_F(PeerStoreTest, DefaultLocationIsTheServiceFolderUnderXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may be invalidated by setenv. An empty
    // optional keeps "not set" apart from "set to nothing".
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    {
        // Built only after the variable is set, since no folder is passed and the location must
        // come from the environment.
        PeerStore store;
        EXPECT_EQ(store.service(), "com.velmora.pocketsteer.host");
        store.trust(keyOf(1), "Phone");
    }
    // Puts the environment back for the tests that run later in this process.
    if (previous) ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(fs::exists(root / "com.velmora.pocketsteer.host" / "peers.bin"));
}

TEST_F(PeerStoreTest, ServiceMustBeOnePlainPathComponent) {
    // Joined to the root, these would name the root itself, its parent, a sibling or a nested
    // folder instead of one folder directly below it.
    for (const char* bad : {"", ".", "..", "../elsewhere", "a/b"})
        EXPECT_THROW(PeerStore(bad, KeychainStore::platform(), root), std::invalid_argument) << bad;
}

TEST_F(PeerStoreTest, WrongLengthIdentityIsSetAsideAndReplaced) {
    // Nine bytes where an identity needs 32: the file can be read but not used, unlike the
    // unreadable case in the next test.
    files::writeAtomically(file("identity"), asBytes("too short"));
    CapturingLogSink log;
    auto store = makeStore();
    const auto identity = store.identity();
    EXPECT_EQ(contents("identity.bin.bak"), "too short");
    EXPECT_EQ(files::read(file("identity"))->size(), 32u);
    EXPECT_EQ(makeStore().identity().publicKey(), identity.publicKey());
    EXPECT_EQ(log.linesStartingWith("TetherKit: kept the invalid identity record as ").size(), 1u);
}

TEST_F(PeerStoreTest, UnreadableIdentityIsReportedAndKept) {
    // A folder in place of the file: it exists, but reading it fails with an I/O error.
    fs::create_directories(file("identity"));
    auto store = makeStore();
    EXPECT_THROW(store.identity(), PeerStore::StorageError);
    EXPECT_THROW(store.identity(), PeerStore::StorageError) << "a failure is not cached as an identity";
    // A failed read says nothing about the key's worth, so the record is neither moved aside nor
    // replaced by a new identity.
    EXPECT_TRUE(fs::is_directory(file("identity")));
    EXPECT_FALSE(fs::exists(root / service / "identity.bin.bak"));
}

TEST_F(PeerStoreTest, TrustReplacesSameKeyOrSameNameAndAppends) {
    auto store = makeStore();
    const auto before = TrustedPeer::ReferenceClock::now();
    store.trust(keyOf(1), "Ana's iPhone");
    store.trust(keyOf(2), "Bruno's iPhone");
    // Issues a token now, so that its absence after the same key is trusted again shows that
    // nothing was carried over from the old record.
    ASSERT_TRUE(store.relayToken(keyOf(1)));
    auto list = store.peers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, keyOf(1));
    EXPECT_EQ(list[1].name, "Bruno's iPhone");
    EXPECT_GE(list[0].pairedAt, before);
    EXPECT_LE(list[1].pairedAt, TrustedPeer::ReferenceClock::now());

    // Same key, new name: the old record goes (with its token); the new one is appended.
    store.trust(keyOf(1), "Ana");
    list = store.peers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, keyOf(2));
    EXPECT_EQ(list[1].key, keyOf(1));
    EXPECT_EQ(list[1].name, "Ana");
    EXPECT_EQ(list[1].relayToken, std::nullopt);

    // New key, stored name (a reinstalled phone): the record of that name goes.
    store.trust(keyOf(3), "Bruno's iPhone");
    list = store.peers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, keyOf(1));
    EXPECT_EQ(list[1].key, keyOf(3));

    // Names are compared exactly: a canonically equal spelling is another name.
    store.trust(keyOf(4), "Ana\xCC\x81");  // "Ana" + combining acute
    // Keys 1, 3 and 4 remain. The last name has two more bytes than "Ana", so an exact comparison
    // finds no match and replaces nothing.
    EXPECT_EQ(store.peers().size(), 3u);
    EXPECT_EQ(modeOf(file("peers")), 0600u);
}

TEST_F(PeerStoreTest, RemoveDropsTheKeyAndRewritesAlsoWhenUnknown) {
    auto store = makeStore();
    // With no record yet, removing an unknown key still saves, which leaves an empty list on disk.
    store.remove(keyOf(9));
    EXPECT_EQ(contents("peers.bin"), "[]");

    store.trust(keyOf(1), "A");
    store.trust(keyOf(2), "B");
    const auto list = store.peers();
    // A rewrite that removes nothing must keep both records and their order.
    store.remove(keyOf(9));
    EXPECT_EQ(store.peers(), list);
    store.remove(keyOf(1));
    ASSERT_EQ(store.peers().size(), 1u);
    EXPECT_EQ(store.peers()[0].key, keyOf(2));
}

TEST_F(PeerStoreTest, RelayTokenIsIssuedOnceAndOnlyForKnownKeys) {
    auto store = makeStore();
    EXPECT_EQ(store.relayToken(keyOf(1)), std::nullopt);
    EXPECT_FALSE(fs::exists(file("peers"))) << "an unknown key stores nothing";

    store.trust(keyOf(1), "A");
    const auto stored = contents("peers.bin");
    EXPECT_EQ(store.relayToken(keyOf(2)), std::nullopt);
    EXPECT_EQ(contents("peers.bin"), stored);

    // existingRelayToken() only looks up, while relayToken() creates and saves a token on the
    // first request for a trusted key.
    EXPECT_EQ(store.existingRelayToken(keyOf(1)), std::nullopt);
    const auto token = store.relayToken(keyOf(1));
    ASSERT_TRUE(token);
    // At six bits a character, 32 bytes take 43 characters without padding, as 256 / 6 rounds up
    // to 43.
    EXPECT_EQ(token->size(), 43u);
    // The cast matters because isalnum is undefined for negative char values. The accepted set has
    // no '+', '/' or '=', so a token needs no escaping in a URL.
    EXPECT_TRUE(std::ranges::all_of(*token, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }));
    EXPECT_EQ(store.relayToken(keyOf(1)), token);
    EXPECT_EQ(makeStore().existingRelayToken(keyOf(1)), token);
    EXPECT_EQ(store.peers()[0].relayToken, token);

    store.trust(keyOf(2), "B");
    EXPECT_NE(store.relayToken(keyOf(2)), token);
}

TEST_F(PeerStoreTest, StoredJsonHasTheRecordShape) {
    auto store = makeStore();
    store.trust(keyOf(7), "Ana");
    const auto list = json::parse(contents("peers.bin"));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    const auto& peer = list[0];
    // Keys are written as padded Base64: each three bytes of 7 give BwcH, ten times over, and the
    // remaining two give Bwc=.
    EXPECT_EQ(peer.at("key"), "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=");
    EXPECT_EQ(peer.at("name"), "Ana");
    EXPECT_TRUE(peer.at("pairedAt").is_number_float());
    // A missing token is left out of the object, not stored as null.
    EXPECT_FALSE(peer.contains("relayToken"));
    // Seconds since 2001: today is somewhere past 7e8.
    EXPECT_GT(peer.at("pairedAt").get<double>(), 7.0e8);
}

TEST_F(PeerStoreTest, ConcurrentTrustsLoseNothing) {
    auto store = makeStore();
    // 8 threads of 6 make n run from 0 to 47, each used once. Keys and names are therefore all
    // distinct, no trust() may replace another's record, and a shorter list means a lost update.
    constexpr int threads = 8;
    constexpr int perThread = 6;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const int n = t * perThread + i;
                store.trust(keyOf(n), "phone " + std::to_string(n));
                // Mixes a second kind of read-change-write into the race: i = 0 and 3 ask for a
                // token, two per thread and 16 in all.
                if (i % 3 == 0) store.relayToken(keyOf(n));
            }
        });
    for (auto& w : workers) w.join();
    const auto list = store.peers();
    ASSERT_EQ(list.size(), std::size_t(threads * perThread));
    std::set<Bytes> keys;
    for (const auto& peer : list) keys.insert(peer.key);
    EXPECT_EQ(keys.size(), list.size());
    // Steps of 3 hit exactly the keys that got a token, because perThread is a multiple of 3:
    // thread 1 used n = 6 and 9. Keep that if the constants change.
    for (int n = 0; n < threads * perThread; n += 3) EXPECT_TRUE(store.existingRelayToken(keyOf(n))) << n;
}

TEST_F(PeerStoreTest, UndecodablePeersReadAsEmptyAndAreSetAsideBeforeReplaced) {
    // Valid JSON, but an object where a list is required.
    files::writeAtomically(file("peers"), asBytes("{\"not\": \"a list\"}"));
    auto store = makeStore();
    EXPECT_TRUE(store.peers().empty());
    // For an unknown key nothing is saved, so this call must leave the bad record alone just as
    // peers() does.
    EXPECT_EQ(store.relayToken(keyOf(1)), std::nullopt);
    EXPECT_FALSE(fs::exists(root / service / "peers.bin.bak")) << "reading alone keeps the record in place";

    store.trust(keyOf(1), "A");
    EXPECT_EQ(contents("peers.bin.bak"), "{\"not\": \"a list\"}");
    ASSERT_EQ(store.peers().size(), 1u);
}

TEST_F(PeerStoreTest, UnreadablePeersAreNeverOverwritten) {
    fs::create_directories(file("peers"));
    CapturingLogSink log;
    auto store = makeStore();
    // Listing has no way to report failure but the log, so it returns an empty list. The calls
    // below must throw instead: saving a list built from that empty one would erase every pairing.
    EXPECT_TRUE(store.peers().empty());
    EXPECT_EQ(log.linesStartingWith("TetherKit: cannot read the peers record: ").size(), 1u);
    EXPECT_THROW(store.trust(keyOf(1), "A"), PeerStore::StorageError);
    EXPECT_THROW(store.remove(keyOf(1)), PeerStore::StorageError);
    // With a readable list an unknown key gives no token; here the store cannot tell whether the
    // key is known, so it throws.
    EXPECT_THROW(store.relayToken(keyOf(1)), PeerStore::StorageError);
    EXPECT_TRUE(fs::is_directory(file("peers")));
}

TEST_F(PeerStoreTest, WriteFailureIsReportedNotSwallowed) {
    fs::create_directories(root);
    // A plain file in place of the service folder makes every save fail, even when the tests run
    // as root, whom permission bits would not stop.
    files::writeAtomically(root / service, asBytes("a file where the folder should be"));
    auto store = makeStore();
    EXPECT_THROW(store.trust(keyOf(1), "A"), PeerStore::StorageError);
    EXPECT_THROW(store.identity(), PeerStore::StorageError);
    EXPECT_THROW(store.setRelayInfo({"wss://relay.example", "room", "token"}, "mac"), PeerStore::StorageError);
}

TEST_F(PeerStoreTest, RelayInformationPerHost) {
    auto store = makeStore();
    const PeerStore::RelayInfo first{"wss://relay.example/", "r1", "t1"};
    const PeerStore::RelayInfo second{"wss://relay.example/", "r2", "t2"};
    EXPECT_EQ(store.relayInfo("mac-a"), std::nullopt);
    store.setRelayInfo(first, "mac-a");
    store.setRelayInfo(second, "mac-b");
    EXPECT_EQ(store.relayInfo("mac-a"), first);
    // Setting a host again replaces its entry and leaves mac-b as it was.
    store.setRelayInfo(second, "mac-a");
    EXPECT_EQ(makeStore().relayInfo("mac-a"), second);
    store.removeRelayInfo("mac-a");
    store.removeRelayInfo("never-set");
    EXPECT_EQ(store.relayInfo("mac-a"), std::nullopt);
    EXPECT_EQ(store.relayInfo("mac-b"), second);
    // Compared as parsed JSON, so spacing and member order do not matter. The removed host must
    // leave no empty entry behind.
    const auto stored = json::parse(contents("relay.bin"));
    EXPECT_EQ(stored, json::parse(R"({"mac-b":{"url":"wss://relay.example/","room":"r2","token":"t2"}})"));
}

TEST_F(PeerStoreTest, UndecodableRelayInformationIsSetAside) {
    const std::string bad = R"({"mac-a":{"url":"wss://x","room":"r"}})";  // no token
    files::writeAtomically(file("relay"), asBytes(bad));
    auto store = makeStore();
    // An entry without its token makes the record undecodable; it is not returned with the field
    // left empty.
    EXPECT_EQ(store.relayInfo("mac-a"), std::nullopt);
    store.setRelayInfo({"wss://x", "r", "t"}, "mac-b");
    EXPECT_EQ(contents("relay.bin.bak"), bad);
    EXPECT_EQ(store.relayInfo("mac-b"), (PeerStore::RelayInfo{"wss://x", "r", "t"}));
}

TEST_F(PeerStoreTest, ResetForgetsEverything) {
    // Records live in files here, yet the keychain is still watched, because reset() must clear
    // both places.
    auto keychain = std::make_shared<FakeKeychain>(true);
    auto store = makeStore(keychain);
    const auto identity = store.identity();
    store.trust(keyOf(1), "A");
    store.setRelayInfo({"u", "r", "t"}, "mac");
    store.reset();
    // The comparison is exact, so it fixes the order of the deletions as well as the accounts.
    EXPECT_EQ(keychain->deleted, (std::vector<std::string>{"identity", "peers", "relay"}));
    for (const char* account : {"identity", "peers", "relay"}) EXPECT_FALSE(fs::exists(file(account))) << account;
    EXPECT_TRUE(store.peers().empty());
    // The same store must make a new identity, so reset() has to drop one held in memory as well
    // as the stored copy.
    EXPECT_NE(store.identity().publicKey(), identity.publicKey());
}

// ---- the keychain seam ----

TEST_F(PeerStoreTest, FileFallbackNeverTouchesTheKeychain) {
    // The keychain would work if called, so the zero counts below show that the store chose not to
    // use it.
    auto keychain = std::make_shared<FakeKeychain>(true);
    auto store = makeStore(keychain);
    store.identity();
    store.trust(keyOf(1), "A");
    store.relayToken(keyOf(1));
    store.setRelayInfo({"u", "r", "t"}, "mac");
    store.peers();
    EXPECT_EQ(keychain->reads, 0);
    EXPECT_EQ(keychain->writes, 0);
    EXPECT_TRUE(keychain->deleted.empty());
    EXPECT_TRUE(fs::exists(file("identity")));
    EXPECT_TRUE(fs::exists(file("peers")));
}

TEST_F(PeerStoreTest, WorkingKeychainHoldsTheRecordsAndRemovesTheFileCopy) {
    auto keychain = std::make_shared<FakeKeychain>();
    // A copy left in the file by an earlier failing keychain is read until the next save.
    files::writeAtomically(file("peers"), TrustedPeer::encodeList({TrustedPeer{keyOf(1), "A", {}, std::nullopt}}));
    auto store = makeStore(keychain);
    ASSERT_EQ(store.peers().size(), 1u);
    // The save starts from the file's list, so peer A moves to the keychain together with B. The
    // file goes away then, leaving one copy to read.
    store.trust(keyOf(2), "B");
    EXPECT_FALSE(fs::exists(file("peers")));
    EXPECT_EQ(TrustedPeer::decodeList(keychain->items.at({service, "peers"})).size(), 2u);
    EXPECT_EQ(store.peers().size(), 2u);

    const auto identity = store.identity();
    EXPECT_FALSE(fs::exists(file("identity")));
    EXPECT_EQ(makeStore(keychain).identity().publicKey(), identity.publicKey());
}

TEST_F(PeerStoreTest, KeychainThatDoesNotReadBackSendsTheRecordToItsFile) {
    using B = FakeKeychain::Behaviour;
    for (auto behaviour : {B::rejectsWrites, B::readsBackOtherBytes, B::readsNothing}) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        // Each round starts without files; otherwise those of the previous behaviour would satisfy
        // the checks below.
        fs::remove_all(root);
        auto keychain = std::make_shared<FakeKeychain>(false, behaviour);
        auto store = makeStore(keychain);
        store.trust(keyOf(1), "A");
        const auto identity = store.identity();
        // Two records are saved, peers and identity, and the keychain must be tried at least once
        // for each before its file is used.
        EXPECT_GE(keychain->writes, 2);
        ASSERT_TRUE(fs::exists(file("peers")));
        EXPECT_EQ(modeOf(file("peers")), 0600u);
        EXPECT_EQ(modeOf(file("identity")), 0600u);
        if (behaviour != B::readsBackOtherBytes) {
            // The keychain gives nothing back, so the next reads find the files.
            auto again = makeStore(keychain);
            ASSERT_EQ(again.peers().size(), 1u);
            EXPECT_EQ(again.identity().publicKey(), identity.publicKey());
        }
    }
}

TEST_F(PeerStoreTest, UndecodableKeychainRecordIsKeptAsAFile) {
    auto keychain = std::make_shared<FakeKeychain>();
    // A JSON list this time, but its entry has a number for a key and no name.
    keychain->items[{service, "peers"}] = toBytes("[{\"key\": 1}]");
    auto store = makeStore(keychain);
    EXPECT_TRUE(store.peers().empty());
    store.trust(keyOf(1), "A");
    // The backup is a file even though this keychain works, and it holds the bytes as they were
    // before trust() replaced the item.
    EXPECT_EQ(contents("peers.bin.bak"), "[{\"key\": 1}]");
    EXPECT_EQ(modeOf(root / service / "peers.bin.bak"), 0600u);
    EXPECT_EQ(store.peers().size(), 1u);
}

// An unusable record is kept whether it came from the keychain or from its file, and a second
// one in a row gets a copy of its own beside the first, never over it.
TEST_F(PeerStoreTest, UnusableRecordsInARowAreEachKept) {
    // The two texts differ, so a backup that was overwritten or swapped would show.
    const std::vector<std::string> unusable{"[{\"key\": 1}]", "{\"not\": \"a list\"}"};
    for (bool fromKeychain : {true, false}) {
        SCOPED_TRACE(fromKeychain ? "from the keychain" : "from the file");
        fs::remove_all(root);
        // The flag is inverted: fallback on means that the store reads the planted record from its
        // file.
        auto keychain = std::make_shared<FakeKeychain>(/*fallback=*/!fromKeychain);
        auto store = makeStore(keychain);
        CapturingLogSink log;
        for (const auto& record : unusable) {
            // Plants the record behind the store's back. In the second pass it overwrites the good
            // list just saved, so trust() meets an unusable record again.
            if (fromKeychain) keychain->items[{service, "peers"}] = toBytes(record);
            else files::writeAtomically(file("peers"), asBytes(record));
            store.trust(keyOf(1), "A");
        }
        // The first backup takes the plain .bak name; the next finds it in use and adds a number,
        // starting at 2.
        EXPECT_EQ(contents("peers.bin.bak"), unusable[0]);
        EXPECT_EQ(contents("peers.bin.2.bak"), unusable[1]);
        EXPECT_EQ(modeOf(root / service / "peers.bin.2.bak"), 0600u);
        EXPECT_EQ(log.linesStartingWith("TetherKit: kept the invalid peers record as ").size(), 2u);
        EXPECT_EQ(store.peers().size(), 1u);
    }
}

}  // namespace
