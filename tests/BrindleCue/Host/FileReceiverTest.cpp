/*
 * Feeds the file receiver the begin, chunk and end messages a phone would send, and compares the
 * download folder and the notices with what is expected. Messages go straight into handle()
 * together with a reply that names the connection, so the transfers of two phones can be told
 * apart and a hang-up can be played. Each test works in its own fresh folder tree. Together they
 * fix the rules for names, order of chunks, size, number of open transfers, and cleaning up after
 * failures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "BrindleCue/Host/FileReceiver.hpp"
#include "Support/FakeConnection.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;
namespace fs = std::filesystem;

namespace {

class FileReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = brindlecue::testing::testPath("receiver");
        fs::remove_all(root_);
        // Only Downloads is made here; the "Pocket Steer" folder inside it is left for the
        // receiver to create.
        fs::create_directories(root_ / "Downloads");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder() const { return root_ / "Downloads" / "Pocket Steer"; }

    /// Every entry in the folder with its content (symbolic links as "-> target", folders as
    /// "<folder>").
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        std::error_code error;
        // The error code overloads do not throw, so a folder that was never made simply gives an
        // empty map. Tests can therefore compare with {} whether or not the receiver got as far as
        // creating it.
        for (fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
            auto name = it->path().filename().string();
            // Asked first, because is_directory follows links: a link to a folder would pass for a
            // folder, and a dangling one would be read as an empty file.
            if (it->is_symlink()) {
                out[name] = "-> " + fs::read_symlink(it->path()).string();
            } else if (it->is_directory()) {
                out[name] = "<folder>";
            } else {
                std::ifstream in(it->path(), std::ios::binary);
                out[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
        }
        return out;
    }

    fs::path root_;
};

/// One phone's connection: collects the notices it receives and ends when the test hangs up.
struct Phone {
    std::vector<std::string> notices;
    // The callback holds this object's address, so a Phone has to stay where it was made; a copy's
    // connection would still write to the notices of the first.
    const std::shared_ptr<testsupport::FakeConnection> connection =
        testsupport::FakeConnection::make([this](const TetherMessage& message) {
            auto* notice = message.getIf<message::Notice>();
            ASSERT_NE(notice, nullptr);
            notices.push_back(notice->value);
        });
    Reply reply() const { return connection->reply(); }
    void hangUp() const { connection->close(); }
};

TetherMessage begin(std::string id, std::string name, std::int64_t size) {
    return message::FileBegin{std::move(id), std::move(name), size};
}
TetherMessage chunk(std::string id, std::int64_t index, std::string_view data) {
    return message::FileChunk{std::move(id), index, tetherkit::toBytes(data)};
}
TetherMessage end(std::string id) { return message::FileEnd{std::move(id)}; }

// Made into a std::string, so that a file name can be added to the prefix with +.
const std::string received(FileReceiver::receivedNoticePrefix);
const std::string incomplete(FileReceiver::incompleteNotice);

}  // namespace

// Sends each name through a whole transfer, so the name on disk and the name in the notice are
// both checked, not just the cleaning function.
TEST_F(FileReceiverTest, NamesBecomeOneSafeComponent) {
    struct Case {
        std::string given;
        std::string stored;
    };
    const std::string longStem(300, 'x');
    // 150 + 60 + 4 + 60 = 274 bytes, as each accented letter takes two. The limit of 240 falls
    // within the final run of b, 26 letters in.
    const std::string accented = std::string(150, 'a') + std::string(60, 'x') + "\xC3\xA9\xC3\xA9" + std::string(60, 'b');
    const std::vector<Case> cases{
        {"report.pdf", "report.pdf"},
        {"../x/report.pdf", "report.pdf"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b", "b"},
        {"a:b.txt", "a-b.txt"},
        {".hidden", "arquivo"},
        {"", "arquivo"},
        {"..", "arquivo"},
        {"...", "arquivo"},
        {"/", "arquivo"},
        {"dir/", "dir"},
        {std::string("tab\there\x01.txt"), "tab-here-.txt"},
        {std::string("nul\0byte.txt", 12), "nul-byte.txt"},
        {"del\x7F" "c1\xC2\x85.txt", "del-c1-.txt"},
        // Format characters: the right-to-left override would show "invoiceexe.pdf" for an .exe.
        {"invoice\u202Efdp.exe", "invoice-fdp.exe"},
        {"a\u200Eb\u200F.txt", "a-b-.txt"},
        {"\u202A\u202B\u202C\u202Dy.txt", "----y.txt"},
        {"\u2066x\u2067\u2068\u2069.pdf", "-x---.pdf"},
        {"\u200B\uFEFFsoft\u00ADhyphen\u2060.txt", "--soft-hyphen-.txt"},
        {"\u200E.hidden", "-.hidden"},
        {"Relatório ✓ تقرير.pdf", "Relatório ✓ تقرير.pdf"},
        {"back\\slash.txt", "back\\slash.txt"},
        {longStem + ".pdf", std::string(236, 'x') + ".pdf"},
        {std::string(300, 'y'), std::string(240, 'y')},
    };
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].stored);
        // The receiver lives through all cases, so it also has to make its folder anew each time
        // it has gone.
        fs::remove_all(folder());
        receiver.handle(begin("t", cases[i].given, 2), phone.reply());
        receiver.handle(chunk("t", 0, "ok"), phone.reply());
        receiver.handle(end("t"), phone.reply());
        EXPECT_EQ(contents(), (std::map<std::string, std::string>{{cases[i].stored, "ok"}}));
        // The phone collects notices over all cases, so case i must bring the total to i + 1:
        // exactly one per transfer.
        ASSERT_EQ(phone.notices.size(), i + 1);
        EXPECT_EQ(phone.notices.back(), received + cases[i].stored);
    }
    // A cut never splits a character.
    auto cut = FileReceiver::cleanName(accented);
    EXPECT_LE(cut.size(), 240u);
    EXPECT_EQ(cut, std::string(150, 'a') + std::string(60, 'x') + "\xC3\xA9\xC3\xA9" + std::string(26, 'b'));
    // 239 letters and a two-byte accent make 241 bytes. Cutting at 240 would leave half a
    // character, so the accent goes as a whole and 239 bytes remain.
    auto cutAtAccent = FileReceiver::cleanName(std::string(239, 'a') + "\xC3\xA9" + "zz");
    EXPECT_EQ(cutAtAccent, std::string(239, 'a'));
}

TEST_F(FileReceiverTest, ExistingEntriesAreNeverReplacedOrFollowed) {
    fs::create_directories(folder());
    const fs::path outside = root_ / "outside.txt";
    // A dangling link at the target: creating through it would write outside the folder.
    fs::create_symlink(outside, folder() / "report.pdf");
    // A folder takes number 1 and an earlier file number 2, so the first free name is "report
    // 3.pdf", and the second round gets "report 4.pdf".
    fs::create_directory(folder() / "report 1.pdf");
    std::ofstream(folder() / "report 2.pdf") << "earlier";

    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    for (int round = 0; round < 2; ++round) {
        receiver.handle(begin("r", "report.pdf", 3), phone.reply());
        receiver.handle(chunk("r", 0, "new"), phone.reply());
        receiver.handle(end("r"), phone.reply());
    }
    // symlink_status looks at the entry itself, so anything at all at the outside path would be
    // noticed, even a broken link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    auto files = contents();
    EXPECT_EQ(files["report.pdf"], "-> " + outside.string());
    EXPECT_EQ(files["report 1.pdf"], "<folder>");
    // The link, the folder, the earlier file and the two new ones. Counted before the lookups
    // below, since operator[] adds a name that is missing.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files["report 2.pdf"], "earlier");
    EXPECT_EQ(files["report 3.pdf"], "new");
    EXPECT_EQ(files["report 4.pdf"], "new");
    EXPECT_EQ(phone.notices, (std::vector<std::string>{received + "report 3.pdf", received + "report 4.pdf"}));
}

TEST_F(FileReceiverTest, SameNameThreeTimesAndNamesWithoutExtension) {
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    // The first file keeps its plain name and numbering starts at 1 with the second. The number
    // goes before the extension, or at the end when there is none. The id "x" can be used again
    // each time, because the end before it closed that transfer.
    for (const char* name : {"report.pdf", "report.pdf", "report.pdf", "notes", "notes"}) {
        receiver.handle(begin("x", name, 0), phone.reply());
        receiver.handle(end("x"), phone.reply());
    }
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"report.pdf", ""},
                                                              {"report 1.pdf", ""},
                                                              {"report 2.pdf", ""},
                                                              {"notes", ""},
                                                              {"notes 1", ""}}));
    EXPECT_EQ(phone.notices.back(), received + "notes 1");
}

TEST_F(FileReceiverTest, ChunkSequences) {
    // The messages go in as listed; files and notices are the complete result, so anything extra
    // fails the case too.
    struct Case {
        const char* what;
        std::vector<TetherMessage> messages;
        std::map<std::string, std::string> files;
        std::vector<std::string> notices;
    };
    // A chunk counts only if it has the next index and still fits the announced size. With size 8,
    // chunk 3 arrives while 2 is due and is dropped; chunk 2 then brings the total to 6, so the
    // end reports an incomplete file and removes it. With size 5, two bytes are in and four more
    // would make 6, so that chunk is dropped as well. A transfer refused at its begin gives one
    // notice, and its later chunk and end pass in silence.
    const std::vector<Case> cases{
        {"in order, complete",
         {begin("a", "f.txt", 6), chunk("a", 0, "ab"), chunk("a", 1, "cd"), chunk("a", 2, "ef"), end("a")},
         {{"f.txt", "abcdef"}},
         {received + "f.txt"}},
        {"a repeated chunk is dropped",
         {begin("a", "f.txt", 6), chunk("a", 0, "ab"), chunk("a", 1, "cd"), chunk("a", 1, "XX"), chunk("a", 2, "ef"),
          end("a")},
         {{"f.txt", "abcdef"}},
         {received + "f.txt"}},
        {"out of order: chunk 3 before 2 is dropped, the file ends incomplete",
         {begin("a", "f.txt", 8), chunk("a", 0, "ab"), chunk("a", 1, "cd"), chunk("a", 3, "gh"), chunk("a", 2, "ef"),
          end("a")},
         {},
         {incomplete}},
        {"last chunk one byte too long is dropped",
         {begin("a", "f.txt", 5), chunk("a", 0, "ab"), chunk("a", 1, "cde!"), end("a")},
         {},
         {incomplete}},
        {"chunks without a begin, then an end without a transfer",
         {chunk("a", 0, "ab"), end("a")},
         {},
         {}},
        {"chunk for another id",
         {begin("a", "f.txt", 2), chunk("b", 0, "ab"), end("a")},
         {},
         {incomplete}},
        {"zero bytes",
         {begin("a", "empty.bin", 0), end("a")},
         {{"empty.bin", ""}},
         {received + "empty.bin"}},
        {"negative size",
         {begin("a", "f.txt", -1), chunk("a", 0, ""), end("a")},
         {},
         {std::string(FileReceiver::tooLargeNotice)}},
        {"a second begin under the same id replaces the first, whose unfinished file goes",
         {begin("a", "one.txt", 4), chunk("a", 0, "on"), begin("a", "two.txt", 2), chunk("a", 0, "tw"), end("a")},
         {{"two.txt", "tw"}},
         {received + "two.txt"}},
        {"the same file begun again under the same id keeps its name",
         {begin("a", "f.txt", 4), chunk("a", 0, "ab"), begin("a", "f.txt", 2), chunk("a", 0, "cd"), end("a")},
         {{"f.txt", "cd"}},
         {received + "f.txt"}},
        {"a refused begin under the same id leaves the first going",
         {begin("a", "f.txt", 4), chunk("a", 0, "ab"), begin("a", "big.bin", -5), chunk("a", 1, "cd"), end("a")},
         {{"f.txt", "abcd"}},
         {std::string(FileReceiver::tooLargeNotice), received + "f.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        FileReceiver receiver(root_ / "Downloads");
        Phone phone;
        for (const auto& m : c.messages) receiver.handle(m, phone.reply());
        EXPECT_EQ(contents(), c.files);
        EXPECT_EQ(phone.notices, c.notices);
        // Whatever the outcome, no transfer may stay open after its end message.
        EXPECT_EQ(receiver.transferCount(), 0u);
    }
}

TEST_F(FileReceiverTest, SizeLimitIsInclusive) {
    FileReceiver receiver(root_ / "Downloads", 4);
    Phone phone;
    receiver.handle(begin("a", "max.bin", 4), phone.reply());
    receiver.handle(chunk("a", 0, "1234"), phone.reply());
    receiver.handle(end("a"), phone.reply());
    // Refused at the begin, before any data has come: no end message is needed for the notice, and
    // no file appears.
    receiver.handle(begin("b", "over.bin", 5), phone.reply());
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"max.bin", "1234"}}));
    EXPECT_EQ(phone.notices,
              (std::vector<std::string>{received + "max.bin", std::string(FileReceiver::tooLargeNotice)}));
    // 500 × 1024 × 1024 bytes.
    EXPECT_EQ(FileReceiver::defaultMaxSize, 524'288'000);
}

TEST_F(FileReceiverTest, UnfinishedTransfersOfAConnectionAreBounded) {
    // The last argument allows three open transfers for each connection.
    FileReceiver receiver(root_ / "Downloads", FileReceiver::defaultMaxSize, 3);
    Phone phone;
    Phone other;
    for (const char* id : {"0", "1", "2"}) receiver.handle(begin(id, std::string("f") + id + ".txt", 1), phone.reply());
    EXPECT_TRUE(phone.notices.empty());
    // One more is refused, and no file is made for it.
    receiver.handle(begin("3", "over.txt", 1), phone.reply());
    EXPECT_EQ(phone.notices, std::vector<std::string>{std::string(FileReceiver::cannotCreateNotice)});
    EXPECT_FALSE(fs::exists(folder() / "over.txt"));
    // The refused id is unknown to the receiver, so these two messages bring no further notice.
    receiver.handle(chunk("3", 0, "x"), phone.reply());
    receiver.handle(end("3"), phone.reply());
    EXPECT_EQ(phone.notices.size(), 1u);
    // A begin that replaces one of its own transfers needs no new room.
    receiver.handle(begin("0", "again.txt", 1), phone.reply());
    EXPECT_EQ(phone.notices.size(), 1u);
    // Another phone has room of its own.
    receiver.handle(begin("x", "other.txt", 1), other.reply());
    EXPECT_TRUE(other.notices.empty());
    // A finished transfer makes room again.
    receiver.handle(chunk("1", 0, "1"), phone.reply());
    // The single byte announced has arrived, so this finishes f1.txt and frees one of the three
    // places.
    receiver.handle(end("1"), phone.reply());
    receiver.handle(begin("3", "late.txt", 1), phone.reply());
    EXPECT_EQ(phone.notices,
              (std::vector<std::string>{std::string(FileReceiver::cannotCreateNotice), received + "f1.txt"}));
    // There is no f0.txt: its transfer was replaced by again.txt, and the unfinished file went
    // with it. Empty entries are transfers still waiting for their byte.
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{
                              {"again.txt", ""}, {"f1.txt", "1"}, {"f2.txt", ""}, {"late.txt", ""}, {"other.txt", ""}}));
    // Three of the first phone ("0", "2" and "3") and one of the other.
    EXPECT_EQ(receiver.transferCount(), 4u);
}

TEST_F(FileReceiverTest, APhoneThatOnlyBeginsHoldsABoundedNumberOfDescriptors) {
    auto openDescriptors = [] {
        std::size_t count = 0;
        // Listing the folder opens a descriptor that counts itself. It is there in every count, so
        // it cancels out when two are compared.
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
        return count;
    };
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    const auto before = openDescriptors();
    // No transfer is ever finished, so once the limit is reached each further begin is refused
    // with a notice: 1100 less the limit.
    for (int i = 0; i < 1100; ++i) receiver.handle(begin(std::to_string(i), "f.txt", 10), phone.reply());
    EXPECT_LE(openDescriptors() - before, FileReceiver::defaultMaxOpenTransfers);
    EXPECT_EQ(receiver.transferCount(), FileReceiver::defaultMaxOpenTransfers);
    EXPECT_EQ(phone.notices.size(), 1100 - FileReceiver::defaultMaxOpenTransfers);
    // The transfers share the name "f.txt", so each open one holds a numbered file of its own.
    EXPECT_EQ(contents().size(), FileReceiver::defaultMaxOpenTransfers);
    // The phone going away closes them all.
    phone.hangUp();
    // Compared for equality straight after the hang-up, so closing may not be put off until later.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(receiver.transferCount(), 0u);
}

TEST_F(FileReceiverTest, TwoPhonesWithTheSameTransferIdStayApart) {
    FileReceiver receiver(root_ / "Downloads");
    Phone first;
    Phone second;
    // Both threads use one receiver and the same id at the same time, so transfers have to be kept
    // by connection as well as by id, and handle() has to stand concurrent calls. 100 chunks of 4
    // bytes make the 400 announced; one chunk in the wrong file would show as a foreign letter or
    // a missing notice.
    std::thread a([&] {
        receiver.handle(begin("1", "a.txt", 400), first.reply());
        for (int i = 0; i < 100; ++i) receiver.handle(chunk("1", i, "AAAA"), first.reply());
        receiver.handle(end("1"), first.reply());
    });
    std::thread b([&] {
        receiver.handle(begin("1", "b.txt", 400), second.reply());
        for (int i = 0; i < 100; ++i) receiver.handle(chunk("1", i, "BBBB"), second.reply());
        receiver.handle(end("1"), second.reply());
    });
    a.join();
    b.join();
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"a.txt", std::string(400, 'A')},
                                                              {"b.txt", std::string(400, 'B')}}));
    // Each list is filled through its own phone and read only after both threads are joined, so it
    // needs no lock.
    EXPECT_EQ(first.notices, std::vector<std::string>{received + "a.txt"});
    EXPECT_EQ(second.notices, std::vector<std::string>{received + "b.txt"});
}

TEST_F(FileReceiverTest, ConnectionGoingAwayRemovesItsUnfinishedFiles) {
    FileReceiver receiver(root_ / "Downloads");
    Phone leaving;
    Phone staying;
    receiver.handle(begin("x", "partial.txt", 10), leaving.reply());
    receiver.handle(chunk("x", 0, "12345"), leaving.reply());
    receiver.handle(begin("y", "other.txt", 2), staying.reply());
    leaving.hangUp();
    // The partial file is gone as soon as the hang-up returns, with its 5 of 10 bytes, while the
    // other phone's empty file stays.
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"other.txt", ""}}));
    EXPECT_EQ(receiver.transferCount(), 1u);
    // The other phone's transfer goes on; a late message of the gone connection finds nothing.
    receiver.handle(chunk("y", 0, "ok"), staying.reply());
    receiver.handle(end("y"), staying.reply());
    receiver.handle(end("x"), leaving.reply());
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"other.txt", "ok"}}));
    EXPECT_EQ(staying.notices, std::vector<std::string>{received + "other.txt"});
    EXPECT_TRUE(leaving.notices.empty());
}

TEST_F(FileReceiverTest, FailedWriteEndsTheTransferAsIncomplete) {
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    // Two chunks of 4096 bytes are announced, so the first just fits under the limit set below and
    // the second goes past it.
    receiver.handle(begin("w", "big.bin", 8192), phone.reply());
    // Files of this process may not grow past 4096 bytes for a moment: the write fails (EFBIG).
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    receiver.handle(chunk("w", 0, std::string(4096, 'a')), phone.reply());
    receiver.handle(chunk("w", 1, std::string(4096, 'b')), phone.reply());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    // Sent after the limit is back to normal: a write that failed once may not be made good by a
    // later end. One notice in all is expected, and the part already written has to go.
    receiver.handle(end("w"), phone.reply());
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(phone.notices, std::vector<std::string>{incomplete});
    EXPECT_EQ(receiver.transferCount(), 0u);
}

TEST_F(FileReceiverTest, FolderThatCannotBeMadeGivesTheCreateNotice) {
    // A file where the folder should be.
    std::ofstream(folder()) << "in the way";
    // The constructor gets a path it cannot use and still succeeds; the trouble shows only at the
    // first begin, as a notice to the phone that sent it.
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    receiver.handle(begin("a", "f.txt", 1), phone.reply());
    EXPECT_EQ(phone.notices, std::vector<std::string>{std::string(FileReceiver::cannotCreateNotice)});
    // A begin that fails to make its file may not leave a transfer behind, or it would use up one
    // of the connection's places.
    EXPECT_EQ(receiver.transferCount(), 0u);
}

TEST_F(FileReceiverTest, OtherMessagesAreIgnored) {
    FileReceiver receiver(root_ / "Downloads");
    Phone phone;
    receiver.handle(message::Ping{}, phone.reply());
    EXPECT_TRUE(phone.notices.empty());
    // Neither building the receiver nor an unrelated message creates the folder.
    EXPECT_FALSE(fs::exists(folder()));
}
