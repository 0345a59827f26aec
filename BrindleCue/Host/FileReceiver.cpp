#include "BrindleCue/Host/FileReceiver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <limits>

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

/// Room left below the file system's 255-byte name limit for " <number>".
constexpr std::size_t maxNameBytes = 240;
/// A longer "extension" is not one worth keeping when the name must be cut.
constexpr std::size_t maxKeptExtension = 32;

/// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cutUTF8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

/// Stem and extension the way file names are read: the extension follows the last dot, unless
/// that dot starts the name or ends it.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool writeAll(int fd, tetherkit::ByteView bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void notice(const Reply& reply, std::string text) {
    if (reply) reply(message::Notice{std::move(text)});
}

}  // namespace

FileReceiver::FileReceiver(std::filesystem::path downloads, std::int64_t maxSize, std::size_t maxOpenTransfers)
    : downloads_(std::move(downloads)),
      maxSize_(maxSize),
      maxOpenTransfers_(maxOpenTransfers),
      presence_(std::make_shared<Presence>()) {
    presence_->receiver = this;
}

FileReceiver::~FileReceiver() {
    {
        // A connection that ends from now on finds no receiver; one ending now is waited for.
        std::scoped_lock gone(presence_->lock);
        presence_->receiver = nullptr;
    }
    for (auto& [key, transfer] : transfers_) ::close(transfer.handle);
}

std::filesystem::path FileReceiver::downloadsFolder() const {
    auto folder = downloads_ / "Pocket Steer";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string FileReceiver::cleanName(std::string_view name) {
    std::string text = tetherkit::text::repairUTF8(name);
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (auto slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);

    std::string base;
    base.reserve(text.size());
    for (char32_t c : tetherkit::text::codePoints(text)) {
        if (c == U':' || tetherkit::text::isControlOrFormat(c)) base += '-';
        else tetherkit::text::appendUTF8(base, c);
    }
    if (base.empty() || base.front() == '.') base = "arquivo";

    if (base.size() > maxNameBytes) {
        auto [stem, extension] = splitExtension(base);
        if (!extension.empty() && extension.size() <= maxKeptExtension)
            base = cutUTF8(stem, maxNameBytes - 1 - extension.size()) + "." + extension;
        else
            base = cutUTF8(base, maxNameBytes);
    }
    return base;
}

std::string FileReceiver::candidateName(const std::string& cleanName, int n) {
    if (n <= 0) return cleanName;
    auto [stem, extension] = splitExtension(cleanName);
    std::string name = stem + " " + std::to_string(n);
    if (!extension.empty()) name += "." + extension;
    return name;
}

std::optional<std::pair<std::filesystem::path, int>> FileReceiver::uniqueDestination(std::string_view name) const {
    const auto folder = downloadsFolder();
    const auto base = cleanName(name);
    for (int n = 0; n < std::numeric_limits<int>::max(); ++n) {
        auto path = folder / candidateName(base, n);
        // O_EXCL with O_NOFOLLOW: an existing file, folder or symbolic link (dangling or not) is
        // never opened, followed or replaced; the next name is tried instead.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair{path, fd};
        if (errno == EINTR) {
            --n;
            continue;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::size_t FileReceiver::transferCount() const {
    std::scoped_lock hold(lock_);
    return transfers_.size();
}

void FileReceiver::handle(const TetherMessage& message, Reply reply) {
    const ConnectionID connection = reply.connection();
    bool watch = false;
    {
        std::scoped_lock hold(lock_);
        if (const auto* begin = message.getIf<message::FileBegin>()) {
            this->begin(*begin, reply, connection);
            watch = transfers_.contains(Key{connection, begin->id}) && watched_.insert(connection).second;
        } else if (const auto* chunk = message.getIf<message::FileChunk>()) {
            this->chunk(*chunk, reply, connection);
        } else if (const auto* end = message.getIf<message::FileEnd>()) {
            this->end(*end, reply, connection);
        }
    }
    // Outside the lock: a connection that has already ended calls back at once.
    if (watch) {
        reply.whenClosed([presence = presence_, connection] {
            std::scoped_lock present(presence->lock);
            if (presence->receiver) presence->receiver->connectionClosed(connection);
        });
    }
}

void FileReceiver::begin(const message::FileBegin& begin, const Reply& reply, ConnectionID connection) {
    if (begin.size < 0 || begin.size > maxSize_) {
        notice(reply, std::string(tooLargeNotice));
        return;
    }
    Key key{connection, begin.id};
    // A new transfer under the same id replaces the earlier one, whose file never ended: it goes
    // first, so that a phone sending the same file again gets its name back, not a numbered one.
    if (auto earlier = transfers_.find(key); earlier != transfers_.end()) discard(earlier);
    if (openTransfers(connection) >= maxOpenTransfers_) {
        notice(reply, std::string(cannotCreateNotice));
        return;
    }
    auto created = uniqueDestination(begin.name);
    if (!created) {
        notice(reply, std::string(cannotCreateNotice));
        return;
    }
    transfers_.emplace(std::move(key), Transfer{created->second, created->first, begin.size, 0, 0});
}

std::size_t FileReceiver::openTransfers(ConnectionID connection) const {
    // Keys sort by connection first: its transfers are one run of the map.
    std::size_t count = 0;
    for (auto it = transfers_.lower_bound(Key{connection, ""}); it != transfers_.end() && it->first.first == connection; ++it)
        ++count;
    return count;
}

void FileReceiver::discard(std::map<Key, Transfer>::iterator transfer) {
    ::close(transfer->second.handle);
    std::error_code ignored;
    std::filesystem::remove(transfer->second.url, ignored);
    transfers_.erase(transfer);
}

void FileReceiver::chunk(const message::FileChunk& chunk, const Reply& reply, ConnectionID connection) {
    auto found = transfers_.find(Key{connection, chunk.id});
    if (found == transfers_.end()) return;
    auto& transfer = found->second;
    if (chunk.index != transfer.nextIndex) return;
    const auto count = static_cast<std::int64_t>(chunk.data.size());
    if (count > transfer.expected - transfer.received) return;
    if (!writeAll(transfer.handle, chunk.data)) {
        // A file with a hole in it would be reported as received: end the transfer now.
        discard(found);
        notice(reply, std::string(incompleteNotice));
        return;
    }
    transfer.received += count;
    transfer.nextIndex = chunk.index + 1;
}

void FileReceiver::end(const message::FileEnd& end, const Reply& reply, ConnectionID connection) {
    auto found = transfers_.find(Key{connection, end.id});
    if (found == transfers_.end()) return;
    Transfer transfer = std::move(found->second);
    transfers_.erase(found);
    const bool closed = ::close(transfer.handle) == 0;
    if (closed && transfer.received == transfer.expected) {
        notice(reply, std::string(receivedNoticePrefix) + transfer.url.filename().string());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(transfer.url, ignored);
    notice(reply, std::string(incompleteNotice));
}

void FileReceiver::connectionClosed(ConnectionID connection) {
    std::scoped_lock hold(lock_);
    watched_.erase(connection);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        auto next = std::next(it);
        if (it->first.first == connection) discard(it);
        it = next;
    }
}

}  // namespace brindlecue
