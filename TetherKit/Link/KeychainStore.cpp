/*
 * Provides the Linux keychain, which stores nothing, and the helpers that keep each record in a
 * file of its own, with writing and removing both taking the path from `fileURL`.
 */
#include "TetherKit/Link/KeychainStore.hpp"

#include <system_error>

#include "TetherKit/Support/Files.hpp"

namespace tetherkit {
namespace {

/// Linux has no code signature to read a team identifier from, so the records always live in
/// their files and this keychain holds nothing.
class UnsignedProcessKeychain final : public KeychainStore {
public:
    bool fileFallback() const override { return true; }
    std::optional<Bytes> read(const std::string&, const std::string&) override { return std::nullopt; }
    bool write(ByteView, const std::string&, const std::string&) override { return false; }
    void deleteItem(const std::string&, const std::string&) override {}
};

}  // namespace

std::shared_ptr<KeychainStore> KeychainStore::platform() {
    // Built on the first call, once even if threads race, then shared by every caller; it has no
    // state to guard.
    static const auto keychain = std::make_shared<UnsignedProcessKeychain>();
    return keychain;
}

std::filesystem::path KeychainStore::fileURL(const std::filesystem::path& root, const std::string& service,
                                             const std::string& account) {
    // The suffix is appended, never swapped for an existing one: service "s" and account "a.b"
    // give root/s/a.b.bin.
    return root / service / (account + ".bin");
}

void KeychainStore::writeFile(ByteView bytes, const std::filesystem::path& root, const std::string& service,
                              const std::string& account) {
    // Mode 0600 limits reading and writing to the owning user.
    files::writeAtomically(fileURL(root, service, account), bytes, 0600);
}

void KeychainStore::removeFile(const std::filesystem::path& root, const std::string& service,
                               const std::string& account) {
    // With an error code `remove` reports failure without throwing, and an absent file is no
    // error.
    std::error_code ignored;
    std::filesystem::remove(fileURL(root, service, account), ignored);
}

}  // namespace tetherkit
