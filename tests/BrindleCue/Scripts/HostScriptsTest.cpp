/*
 * Exercises the script store on a real folder: what it loads at start, what it saves, and whom it
 * tells. A local upsert or delete is stamped with the fixture's clock, saved, put in the snapshot
 * and handed to the callback; a merge from a phone is saved and put in the snapshot too, but does
 * not reach the callback. A failed save leaves the list in memory ahead of the file until a later
 * save succeeds. Some tests replace the writer to count, fail, stop or skip writes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <atomic>
#include <fstream>
#include <thread>

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"
#include "TetherKit/Support/Log.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::Script;
using tetherkit::ScriptSlide;
using tetherkit::Uuid;
namespace ScriptSync = tetherkit::ScriptSync;
namespace fs = std::filesystem;

namespace {

class HostScriptsStore : public TemporaryRoot {
protected:
    // An empty writer leaves the store to its own way of saving; tests pass one to control the
    // writes. The clock is read through the fixture, so a test that moves `now` changes the stamps
    // of later changes.
    std::unique_ptr<HostScripts> open(HostScripts::Writer writer = {}) {
        auto store = std::make_unique<HostScripts>(folders, runner, [this] { return now; }, std::move(writer));
        // Set once the constructor has returned, so `sent` records changes made after start and
        // nothing that loading does.
        store->onLocalChange = [this](const tetherkit::Bytes& bytes) { sent.push_back(tetherkit::toString(bytes)); };
        return store;
    }
    static Script named(std::string name, Script::Seconds stamp = 1) {
        ScriptSlide slide;
        slide.title = name + " slide";
        return Script(Uuid::random(), std::move(name), {slide}, stamp, false);
    }
    static std::vector<std::string> names(const std::vector<Script>& scripts) {
        std::vector<std::string> out;
        // A tombstone shows as its name with a dagger, so one comparison covers order, names and
        // deletion: a deleted "Old" reads "Old†".
        for (const auto& s : scripts) out.push_back(s.name + (s.deleted ? "†" : ""));
        return out;
    }
    std::vector<std::string> namesInFile() const {
        auto decoded = ScriptSync::decode(tetherkit::asBytes(fileText()));
        // EXPECT rather than ASSERT, which would need a function returning void; a file that does
        // not decode fails the test with its text shown and yields an empty list.
        EXPECT_TRUE(decoded) << fileText();
        return decoded ? names(*decoded) : std::vector<std::string>{};
    }

    TemporaryFolders folders{root};
    FakeScriptRunner runner;
    // In seconds, with 0.4 ms beyond a whole millisecond, so that a stamp taken from it shows
    // whether it was rounded.
    Script::Seconds now = 1'765'900'000.0004;
    std::vector<std::string> sent;
    tetherkit::CapturingLogSink logs;
};

TEST_F(HostScriptsStore, FirstStartCreatesTheFolderAndAnEmptyList) {
    auto store = open();
    EXPECT_TRUE(fs::is_directory(root / "data" / "Pocket Steer"));
    EXPECT_EQ(fileText(), "[]");
    EXPECT_EQ(tetherkit::toString(store->snapshotData()), "[]");
    EXPECT_TRUE(store->scripts().empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(HostScriptsStore, ValidFileIsLoadedAndRewrittenKeepingReceivedFractions) {
    // The first identifier is in lower case and its stamp has half a millisecond; loading alone
    // must change the one and keep the other.
    writeFile(R"([{"name":"Talk","id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","slides":[],"modified":1000.5,"deleted":false},)"
              R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3302","name":"Old","slides":[],"modified":7,"deleted":true}])");
    auto store = open();
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"Talk", "Old†"}));
    EXPECT_EQ(names(store->visible()), (std::vector<std::string>{"Talk"}));
    // A stamp read from the file is not rounded to whole milliseconds as the store's own stamps
    // are: 1000.5 stays 1000.5.
    EXPECT_EQ(store->scripts()[0].modifiedMilliseconds(), 1000.5);
    // Rewritten in this side's form: upper-case identifiers, the fraction kept.
    EXPECT_EQ(fileText(), tetherkit::toString(ScriptSync::encode(store->scripts())));
    EXPECT_NE(fileText().find("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), std::string::npos);
    EXPECT_NE(fileText().find("1000.5"), std::string::npos);
    EXPECT_EQ(tetherkit::toString(store->snapshotData()), fileText());
    QAbstractItemModelTester tester(store->visibleScripts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(store->visibleScripts()->rowCount(), 1);
    EXPECT_EQ(store->visibleScripts()->data(store->visibleScripts()->index(0), ScriptListModel::nameRole).toString(), "Talk");
}

// A file we cannot use is kept as it was at start and moved aside, intact, before the first save.
TEST_F(HostScriptsStore, UnusableFileIsKeptAndMovedAsideBeforeTheFirstSave) {
    struct Row {
        const char* what;
        std::string content;  // empty: the path is a folder, which cannot be read
    };
    // A single missing key in one slide makes the whole list unusable, just as broken syntax does.
    for (const Row& row : {Row{"malformed JSON", "[{\"id\":"}, Row{"one slide lacks a key",
                               R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","name":"n","slides":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3302","title":"","text":"","minutes":1}],"modified":1,"deleted":false}])"},
                           Row{"a folder in its place", ""}}) {
        SCOPED_TRACE(row.what);
        fs::remove_all(scriptsFile().parent_path());
        fs::create_directories(scriptsFile().parent_path());
        if (row.content.empty())
            fs::create_directories(scriptsFile() / "inside");
        else
            writeFile(row.content);
        logs.clear();
        sent.clear();

        auto store = open();
        EXPECT_TRUE(store->scripts().empty());
        EXPECT_EQ(tetherkit::toString(store->snapshotData()), "[]");
        if (!row.content.empty()) {
            EXPECT_EQ(fileText(), row.content);  // untouched at start
        }
        EXPECT_EQ(logs.linesStartingWith("PocketSteer: ").size(), 1u);

        store->upsert(named("Fresh"));
        auto aside = scriptsFile();
        // `+=` adds to the file name itself, giving scripts.json.bak; `/=` would name something
        // inside scripts.json.
        aside += ".bak";
        if (row.content.empty()) {
            EXPECT_TRUE(fs::is_directory(aside / "inside"));
        } else {
            EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(aside)), row.content);
        }
        EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Fresh"}));
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(store->saveError().isEmpty());

        // Only once: the next save leaves the kept copy alone.
        store->upsert(named("Second"));
        if (!row.content.empty()) {
            EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(aside)), row.content);
        }
        EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Fresh", "Second"}));
        fs::remove_all(aside);
    }
}

// Two unusable files in a row, each found at a start: both are kept, the first copy untouched.
TEST_F(HostScriptsStore, EachUnusableFileKeepsItsOwnCopy) {
    const auto kept = [this](const char* name) { return scriptsFile().parent_path() / name; };
    writeFile("first broken");
    // The temporary store is gone at the end of this statement, so the next broken file is put in
    // place with no store open on it and is found by a fresh start.
    open()->upsert(named("Fresh"));
    EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(kept("scripts.json.bak"))), "first broken");

    writeFile("[{\"second\": \"broken\"}]");
    logs.clear();
    auto store = open();
    store->upsert(named("Again"));
    EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(kept("scripts.json.bak"))), "first broken");
    EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(kept("scripts.json.2.bak"))), "[{\"second\": \"broken\"}]");
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: kept the unreadable scripts file as " + kept("scripts.json.2.bak").string()).size(), 1u);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Again"}));
    EXPECT_TRUE(store->saveError().isEmpty());
}

TEST_F(HostScriptsStore, WhenTheUnusableFileCannotGoAsideNothingIsWrittenOverIt) {
    writeFile("not json");
    // Every name for a kept copy is taken: the file cannot go aside without replacing one.
    std::vector<fs::path> taken;
    // Counts from 1 because the first copy has no number: scripts.json.bak, then
    // scripts.json.2.bak, up to `keptCopies`.
    for (int copy = 1; copy <= tetherkit::files::keptCopies; ++copy) {
        taken.push_back(scriptsFile().parent_path() /
                        (copy == 1 ? std::string("scripts.json.bak") : "scripts.json." + std::to_string(copy) + ".bak"));
        std::ofstream(taken.back()) << "older";
    }
    auto store = open();
    QSignalSpy errors(store.get(), &HostScripts::saveErrorChanged);

    logs.clear();
    store->upsert(named("Fresh"));
    EXPECT_EQ(fileText(), "not json");
    EXPECT_EQ(store->saveError(), HostScripts::asideFailedText);
    EXPECT_EQ(errors.count(), 1);
    ASSERT_EQ(logs.linesStartingWith("PocketSteer: cannot move").size(), 1u);
    for (const auto& path : taken) EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(path)), "older");
    // The list, the snapshot and the phones go on as if saved.
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"Fresh"}));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(tetherkit::toString(store->snapshotData()), sent.back());

    // Frees one name in the middle: index 41 is copy 42, scripts.json.42.bak, since the vector
    // counts from 0 and the copies from 1. The next save must find this gap by itself, move the
    // file there and then write the list.
    fs::remove(taken[41]);
    store->upsert(named("Again"));
    EXPECT_EQ(tetherkit::toString(*tetherkit::files::read(taken[41])), "not json");
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Fresh", "Again"}));
    EXPECT_TRUE(store->saveError().isEmpty());
    EXPECT_EQ(errors.count(), 2);
}

TEST_F(HostScriptsStore, AFailedWriteIsLoggedAndReportedAndTheNextSaveTriesAgain) {
    bool failing = false;
    // Acts as a full disk while `failing` is set, and otherwise writes as usual. The flag is
    // captured by reference, so the test can switch it under the open store.
    auto store = open([&](const fs::path& path, tetherkit::ByteView bytes) {
        if (failing) throw tetherkit::files::FileError("cannot write " + path.string(), std::make_error_code(std::errc::no_space_on_device));
        tetherkit::files::writeAtomically(path, bytes);
    });
    store->upsert(named("Kept"));
    failing = true;
    logs.clear();
    store->upsert(named("Lost on disk"));
    ASSERT_EQ(logs.linesStartingWith("PocketSteer: cannot save the scripts file: ").size(), 1u);
    EXPECT_EQ(store->saveError(), HostScripts::saveFailedText);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"Kept", "Lost on disk"}));
    EXPECT_EQ(sent.size(), 2u);

    failing = false;
    store->upsert(named("Third"));
    // A save writes the whole list, so "Lost on disk" reaches the file together with "Third" and
    // needs no retry of its own.
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Kept", "Lost on disk", "Third"}));
    EXPECT_TRUE(store->saveError().isEmpty());
}

// A process killed in the middle of a save leaves the old file or the new one, whole.
TEST_F(HostScriptsStore, AWriteStoppedBetweenStepsLeavesTheOldOrTheNewFile) {
    using tetherkit::files::WriteStep;
    struct Row {
        WriteStep stopAfter;
        bool expectNew;
    };
    // The rename is the step that puts the new content under the real name; stopping at one of the
    // three before it leaves the old list in place.
    for (auto [step, expectNew] : {Row{WriteStep::created, false}, Row{WriteStep::written, false},
                                   Row{WriteStep::synced, false}, Row{WriteStep::renamed, true}}) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(root / "data");
        bool armed = false;  // only in the child
        // `armed` is captured by reference and must outlive the store. It is false while the start
        // writes its empty list, so that write runs to the end.
        auto store = open([step, &armed](const fs::path& path, tetherkit::ByteView bytes) {
            tetherkit::files::writeAtomically(path, bytes, 0600, [step, &armed](WriteStep reached) {
                if (armed && reached == step) ::_exit(0);  // as abrupt as a kill: no clean-up runs
            });
        });
        // The file as it is before the save (written at start, before the stop was armed).
        const std::string before = fileText();
        ASSERT_EQ(before, "[]");
        // Empties the stdio buffers first; otherwise the child would inherit pending output and
        // might print it a second time.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // After the fork the child has its own copy of memory, so the parent's flag stays
            // false and its store still holds an empty list.
            armed = true;
            store->upsert(named("New"));
            ::_exit(3);  // never reached: the write stops first
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 0 means that the hook ended the child at the chosen step; 3 would mean that the upsert
        // returned without passing it.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(namesInFile(), expectNew ? std::vector<std::string>{"New"} : std::vector<std::string>{});
        // The next start reads whichever it is, whatever temporary file was left behind.
        auto again = open();
        EXPECT_EQ(names(again->scripts()), expectNew ? std::vector<std::string>{"New"} : std::vector<std::string>{});
    }
}

TEST_F(HostScriptsStore, UpsertAppendsOrReplacesInPlaceRestampsAndTellsThePhonesEachTime) {
    auto store = open();
    QSignalSpy changed(store.get(), &HostScripts::scriptsChanged);
    QAbstractItemModelTester tester(store->visibleScripts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    Script a = named("A", 5);
    store->upsert(a);
    store->upsert(named("B", 5));
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"A", "B"}));
    // 1'765'900'000.0004 s is 1'765'900'000'000.4 ms, which rounds to the whole millisecond; the
    // stamp of 5 given to `named` is replaced.
    EXPECT_EQ(store->scripts()[0].modifiedMilliseconds(), 1'765'900'000'000.0);  // now, rounded

    now += 2;
    a.name = "A2";
    store->upsert(a);
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"A2", "B"}));
    now += 2;
    store->upsert(store->scripts()[0]);  // unchanged but for the stamp
    EXPECT_EQ(store->scripts()[0].modified(), 1'765'900'004.0);

    // Four upserts, four signals and four broadcasts: a new stamp counts as a change even when
    // nothing else differs.
    EXPECT_EQ(changed.count(), 4);
    ASSERT_EQ(sent.size(), 4u);
    // What the phones get is what was saved.
    EXPECT_EQ(sent.back(), fileText());
    EXPECT_EQ(sent.back(), tetherkit::toString(store->snapshotData()));
    EXPECT_EQ(store->visibleScripts()->rowCount(), 2);
}

TEST_F(HostScriptsStore, DeleteLeavesATombstoneThatReachesThePhones) {
    auto store = open();
    const Script a = named("A");
    store->upsert(a);
    store->upsert(named("B"));
    sent.clear();
    now += 10;
    store->deleteScript(QString::fromStdString(a.id.text()));
    // The deleted script stays in the list and in its place, so that the phones learn of the
    // deletion; `visible` and the model leave it out.
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"A†", "B"}));
    EXPECT_EQ(store->scripts()[0].modified(), std::round(now * 1000) / 1000);
    EXPECT_EQ(names(store->visible()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(store->visibleScripts()->rowCount(), 1);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"A†", "B"}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(names(*ScriptSync::decode(tetherkit::asBytes(sent[0]))), (std::vector<std::string>{"A†", "B"}));

    // An unknown identifier: nothing saved, nothing sent.
    const std::string file = fileText();
    store->deleteScript(Uuid::random());
    store->deleteScript(QStringLiteral("not an id"));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(fileText(), file);
}

TEST_F(HostScriptsStore, MergeSavesOnlyWhatChangesAndTellsNoPhone) {
    int writes = 0;
    auto store = open([&](const fs::path& path, tetherkit::ByteView bytes) {
        ++writes;
        tetherkit::files::writeAtomically(path, bytes);
    });
    store->upsert(named("A"));
    store->upsert(named("B"));
    sent.clear();
    // Drops the writes of the start and of the two upserts, so the counter covers the merges
    // alone.
    writes = 0;
    QSignalSpy changed(store.get(), &HostScripts::scriptsChanged);
    QSignalSpy merged(store.get(), &HostScripts::mergedFromRemote);

    // Older and equal copies: nothing published, saved or sent.
    Script olderA = store->scripts()[0];
    olderA.name = "older";
    olderA.setModified(olderA.modified() - 1);
    Script equalB = store->scripts()[1];
    // An equal stamp loses to the stored copy: the name differs, yet the list stays as it is. To
    // win, an incoming copy needs a strictly newer stamp.
    equalB.name = "same stamp";
    store->mergeRemote({olderA, equalB});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(writes, 0);

    // A newer copy replaces in place, a new script is appended; saved, not sent.
    Script newerB = store->scripts()[1];
    newerB.name = "B from phone";
    newerB.setModified(newerB.modified() + 1);
    // C comes first in the incoming list but lands last: B keeps its old position and a new script
    // goes to the end. The two changes together cost one write and one signal.
    store->mergeRemote({named("C", now + 5), newerB});
    EXPECT_EQ(names(store->scripts()), (std::vector<std::string>{"A", "B from phone", "C"}));
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"A", "B from phone", "C"}));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(changed.count(), 1);
    // Also covers the first merge, which changed nothing and so raised no signal.
    EXPECT_EQ(merged.count(), 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(tetherkit::toString(store->snapshotData()), fileText());
}

TEST_F(HostScriptsStore, AListTooLargeForOneFrameIsStoredButNotSent) {
    auto store = open();
    Script big = named("Big");
    // The text alone fills a whole frame, so the list with the JSON around it is sure to exceed
    // the limit.
    big.slides[0].text.assign(tetherkit::Protocol::maxFrameSize, 'x');
    logs.clear();
    store->upsert(big);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(logs.linesStartingWith("PocketSteer: the scripts list (").size(), 1u);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"Big"}));

    // Back under the limit, the next change is sent again.
    big.slides[0].text = "short";
    store->upsert(big);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], fileText());
}

TEST_F(HostScriptsStore, WithoutADataFolderTheListLivesInMemory) {
    TemporaryFolders none{fs::path()};
    HostScripts store(none, runner, [this] { return now; });
    int told = 0;
    store.onLocalChange = [&](const tetherkit::Bytes&) { ++told; };
    store.upsert(named("A"));
    EXPECT_EQ(names(store.scripts()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(store.fileURL().empty());
    EXPECT_FALSE(fs::exists(root / "data"));
}

// A phone that connects while the GUI thread saves gets a whole snapshot, old or new, and never
// an older one after a newer one. (The lock that keeps a copy whole is checked where it lives,
// SharedSnapshotTest, under ThreadSanitizer.)
TEST_F(HostScriptsStore, SnapshotReadsFromAnotherThreadAreWholeAndInOrder) {
    auto store = open([](const fs::path&, tetherkit::ByteView) {});  // the snapshot is under test, not the disk
    std::atomic<bool> done{false};
    int broken = 0;
    int backwards = 0;
    std::thread reader([&] {
        std::size_t seen = 0;
        for (bool last = false; !last;) {
            // Read before the snapshot, not after: once it is true the 200 saves are over, so the
            // pass still under way checks the final list and then ends the loop, even through
            // `continue`.
            last = done.load();
            auto decoded = ScriptSync::decode(store->snapshotData());
            if (!decoded) {
                ++broken;
                continue;
            }
            // Each upsert below brings a new identifier, so the list only grows and a smaller size
            // means an older snapshot.
            if (decoded->size() < seen) ++backwards;
            seen = decoded->size();
        }
    });
    for (int i = 0; i < 200; ++i) store->upsert(named("S" + std::to_string(i)));
    done = true;
    // `broken` and `backwards` are plain integers written by the reader thread, so the join has to
    // come before they are read here.
    reader.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(store->scripts().size(), 200u);
}

}  // namespace
