#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "BrindleCue/Host/HostComponents.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

namespace brindlecue {

/// Stores the files a phone sends (`fileBegin`, numbered `fileChunk`s, `fileEnd`) in the folder
/// "Pocket Steer" inside the Downloads folder, under a cleaned, unique name, and tells the phone
/// the outcome with a `notice`. Safe to call from every phone's connection at once.
class FileReceiver final : public FileReceiving {
public:
    /// Identifies the phone connection a message came from (its reply's connection); transfers
    /// of different connections never meet, even when the phones chose the same transfer id.
    using ConnectionID = tetherkit::ConnectionId;

    /// 500 × 1,048,576 bytes; a file of exactly this size is accepted.
    static constexpr std::int64_t defaultMaxSize = 524'288'000;
    /// Unfinished transfers one connection may hold open at once: each holds a descriptor, and
    /// a phone that only ever begins files would otherwise use up the process's descriptors
    /// (the audience server's accepts, deck loads and new phones would fail).
    static constexpr std::size_t defaultMaxOpenTransfers = 32;

    static constexpr std::string_view tooLargeNotice = "Arquivo grande demais (limite de 500 MB).";
    static constexpr std::string_view cannotCreateNotice = "Não consegui criar o arquivo no Mac.";
    static constexpr std::string_view receivedNoticePrefix = "Recebido no Mac: Downloads/Pocket Steer/";
    static constexpr std::string_view incompleteNotice = "Transferência incompleta; o arquivo foi descartado.";

    /// `downloads` is the user's Downloads folder. A `fileBegin` beyond `maxOpenTransfers`
    /// unfinished transfers of its connection is refused with `cannotCreateNotice`.
    explicit FileReceiver(std::filesystem::path downloads, std::int64_t maxSize = defaultMaxSize,
                          std::size_t maxOpenTransfers = defaultMaxOpenTransfers);
    ~FileReceiver() override;
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    /// Acts on the three file messages of the reply's connection and replies with notices;
    /// ignores every other message. When that connection ends, its unfinished transfers go with
    /// it (`connectionClosed`).
    void handle(const tetherkit::TetherMessage& message, Reply reply) override;

    /// The connection went away: its unfinished transfers are closed and their files removed.
    void connectionClosed(ConnectionID connection);

    /// Downloads + "Pocket Steer", created with its parents when missing (failure ignored).
    std::filesystem::path downloadsFolder() const;

    /// The phone's name made into exactly one file name: its last path component, control and
    /// format characters (such as the bidirectional overrides, which make a name read otherwise
    /// than it is stored) and ":" replaced by "-", "arquivo" when empty or starting with ".", and cut
    /// (at a character boundary, extension kept) so that numbered variants fit the file system.
    static std::string cleanName(std::string_view name);

    /// The names tried for `cleanName` in order: the name itself, then "stem 1.ext",
    /// "stem 2.ext", … (no dot and extension when the name has none).
    static std::string candidateName(const std::string& cleanName, int n);

    /// Creates a new, empty file for the phone's `name` in the folder, never following or
    /// replacing anything that is already there; its path and open descriptor, or none.
    std::optional<std::pair<std::filesystem::path, int>> uniqueDestination(std::string_view name) const;

    /// Number of transfers in progress (tests).
    std::size_t transferCount() const;

private:
    struct Transfer {
        int handle = -1;
        std::filesystem::path url;
        std::int64_t expected = 0;
        std::int64_t received = 0;
        std::int64_t nextIndex = 0;
    };
    using Key = std::pair<ConnectionID, std::string>;

    void begin(const tetherkit::message::FileBegin& begin, const Reply& reply, ConnectionID connection);
    void chunk(const tetherkit::message::FileChunk& chunk, const Reply& reply, ConnectionID connection);
    void end(const tetherkit::message::FileEnd& end, const Reply& reply, ConnectionID connection);
    /// Closes the transfer's file, removes it and forgets the transfer.
    void discard(std::map<Key, Transfer>::iterator transfer);
    std::size_t openTransfers(ConnectionID connection) const;

    /// Lets a connection's end reach the receiver only while it exists.
    struct Presence {
        std::mutex lock;
        FileReceiver* receiver = nullptr;
    };

    std::filesystem::path downloads_;
    std::int64_t maxSize_;
    std::size_t maxOpenTransfers_;
    mutable std::mutex lock_;
    std::map<Key, Transfer> transfers_;
    std::set<ConnectionID> watched_;  // connections whose end is awaited
    const std::shared_ptr<Presence> presence_;
};

}  // namespace brindlecue
