/*
 * Holds one list of scripts and mirrors it to a JSON file, to a list model for the interface and
 * to a snapshot that other threads may copy. Local edits and phone merges both build a changed
 * copy of the list, pass it to publish and then call save. Local edits go on to tellPhones, which
 * reads the snapshot that save has just refreshed, so the order publish, save, tellPhones matters.
 * A file that cannot be used raises moveAsidePending_, and the next save moves it away before
 * writing. The import runs a script and parses its answer without touching the list.
 */
#include "BrindleCue/Scripts/HostScripts.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

using tetherkit::LogLevel;
using tetherkit::log;
namespace ScriptSync = tetherkit::ScriptSync;
namespace files = tetherkit::files;

// Both texts promise another attempt at the next change. That holds because upsert, deleteScript
// and a merge that changed something each end in save; no timer retries in between.
const QString HostScripts::saveFailedText =
    QStringLiteral("Não foi possível salvar os roteiros no disco. A próxima alteração tenta de novo.");
const QString HostScripts::asideFailedText = QStringLiteral(
    "O arquivo de roteiros ilegível não pôde ser guardado à parte, então nada foi salvo por cima dele. "
    "A próxima alteração tenta de novo.");

namespace {

// What the secure channel would seal for a `scripts` message with these bytes.
std::size_t sealedSize(const tetherkit::Bytes& snapshot) {
    // The encoded message is measured, not the raw snapshot, because wrapping it in JSON adds to
    // its length; the authentication tag then adds a fixed number of bytes.
    const tetherkit::TetherMessage message = tetherkit::message::Scripts{snapshot};
    return tetherkit::json::dump(tetherkit::encodeMessage(message)).size() + tetherkit::crypto::aead::tagSize;
}

}  // namespace

// The snapshot starts as "[]" so that snapshotData gives a valid empty list even when load returns
// early without saving.
HostScripts::HostScripts(const Folders& folders, ScriptRunner& runner, Now now, Writer write, QObject* parent)
    : QObject(parent),
      folders_(folders),
      runner_(runner),
      now_(std::move(now)),
      write_(write ? std::move(write)
                   : Writer([](const std::filesystem::path& path, tetherkit::ByteView bytes) {
                         files::writeAtomically(path, bytes);
                     })),
      visibleModel_(new ScriptListModel(this)),
      snapshotData_(tetherkit::toBytes("[]")) {
    // Runs last because it needs the finished members: publish fills the model and save calls the
    // writer. Nobody can be connected yet, so the signals sent from here reach no one.
    load();
}

HostScripts::~HostScripts() = default;

std::vector<tetherkit::Script> HostScripts::visible() const {
    std::vector<Script> out;
    std::copy_if(scripts_.begin(), scripts_.end(), std::back_inserter(out), [](const Script& s) { return !s.deleted; });
    return out;
}

// Tombstones are found too, so a caller that wants only live scripts must check `deleted` on the
// copy it gets.
std::optional<tetherkit::Script> HostScripts::script(const tetherkit::Uuid& id) const {
    auto it = std::find_if(scripts_.begin(), scripts_.end(), [&](const Script& s) { return s.id == id; });
    if (it == scripts_.end()) return std::nullopt;
    return *it;
}

std::filesystem::path HostScripts::fileURL() const {
    const auto support = folders_.applicationSupport();
    if (support.empty()) return {};
    const auto folder = support / "Pocket Steer";
    try {
        files::makePrivateDirectory(folder);
    } catch (const files::FileError&) {
        // The read or write that follows fails on its own and says so.
    }
    return folder / "scripts.json";
}

// An absent file is created, a good one is published and written back, and an unusable one stays
// untouched on disk while the list starts empty.
void HostScripts::load() {
    const auto path = fileURL();
    if (path.empty()) return;  // no data folder: the list lives in memory only
    std::optional<Bytes> bytes;
    try {
        bytes = files::read(path);
    } catch (const files::FileError& e) {
        log(std::string("PocketSteer: cannot read the scripts file (") + e.what() +
                "); starting empty, the file is kept aside at the next save",
            LogLevel::error);
        // No save here: the unusable file keeps its place until the first change, and only then is
        // it moved aside.
        moveAsidePending_ = true;
        return;
    }
    if (!bytes) {
        save();  // first start: the file holds "[]"
        return;
    }
    auto decoded = ScriptSync::decode(*bytes);
    if (!decoded) {
        log("PocketSteer: the scripts file " + path.string() +
                " does not hold a script list; starting empty, the file is kept aside at the next save",
            LogLevel::error);
        moveAsidePending_ = true;
        return;
    }
    publish(std::move(*decoded));
    // Besides rewriting the file, this fills the snapshot, which would otherwise stay "[]" until
    // the first change.
    save();
}

void HostScripts::save() {
    Bytes encoded = ScriptSync::encode(scripts_);
    // Comes before every early return, so the phones can still get the current list when there is
    // no data folder or the write fails.
    snapshotData_.replace(encoded);
    const auto path = fileURL();
    if (path.empty()) return;
    if (tetherkit::toString(encoded) == "[]" && !scripts_.empty()) {
        // Only a value without a JSON form gets here; writing it would erase every script.
        log("PocketSteer: the scripts could not be encoded; the file was not replaced", LogLevel::error);
        setSaveError(saveFailedText);
        return;
    }
    if (moveAsidePending_) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present. A status
        // that cannot be determined also counts as present, and then the move decides.
        const bool present = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
        if (present) {
            // Each unusable file gets a copy of its own: an earlier kept copy is never replaced.
            const auto kept = files::moveAside(path, ".bak");
            if (!kept) {
                // errno must be read before any other call can overwrite it.
                const std::error_code why(errno, std::generic_category());
                log("PocketSteer: cannot move the unreadable scripts file " + path.string() + " aside (" +
                        why.message() + "); not saving over it",
                    LogLevel::error);
                setSaveError(asideFailedText);
                return;
            }
            log("PocketSteer: kept the unreadable scripts file as " + kept->string());
        }
        // Reached only when the old file was moved or is gone. A failed move returns earlier with
        // the flag still set, so the next save tries the move again before writing.
        moveAsidePending_ = false;
    }
    // Catches std::exception, not only FileError, because the writer can be supplied by the caller
    // and may throw other types.
    try {
        write_(path, encoded);
    } catch (const std::exception& e) {
        log(std::string("PocketSteer: cannot save the scripts file: ") + e.what(), LogLevel::error);
        setSaveError(saveFailedText);
        return;
    }
    setSaveError({});
}

// Replaces the list and the model before the signal, so a listener sees both in their new state.
// It neither saves nor sends; the callers do that.
void HostScripts::publish(std::vector<Script> scripts) {
    scripts_ = std::move(scripts);
    visibleModel_->setScripts(visible());
    Q_EMIT scriptsChanged();
}

void HostScripts::tellPhones() {
    if (!onLocalChange) return;
    const Bytes snapshot = snapshotData();
    // A frame above the link's limit would make the phone drop the connection: keep the list
    // on this computer and say so, once per change.
    const std::size_t size = sealedSize(snapshot);
    // A sealed size exactly at the limit is still sent. A larger list is already saved by now, so
    // only the sending is skipped.
    if (size > tetherkit::Protocol::maxFrameSize) {
        log("PocketSteer: the scripts list (" + std::to_string(size) + " bytes sealed) is above the frame limit of " +
                std::to_string(tetherkit::Protocol::maxFrameSize) + " bytes; not sent to the phones",
            LogLevel::error);
        return;
    }
    onLocalChange(snapshot);
}

// The given script replaces the whole stored entry, so storing a copy whose `deleted` is false
// over a tombstone makes that script visible again. The stamp set here overrides the one the
// caller passed.
void HostScripts::upsert(Script script) {
    script.setModified(now_());
    auto scripts = scripts_;
    auto it = std::find_if(scripts.begin(), scripts.end(), [&](const Script& s) { return s.id == script.id; });
    if (it != scripts.end())
        *it = std::move(script);
    else
        scripts.push_back(std::move(script));
    publish(std::move(scripts));
    save();
    tellPhones();
}

// The entry stays in the list and the file as a tombstone. Deleting it a second time stamps, saves
// and sends again.
void HostScripts::deleteScript(const tetherkit::Uuid& id) {
    auto found = std::find_if(scripts_.begin(), scripts_.end(), [&](const Script& s) { return s.id == id; });
    if (found == scripts_.end()) return;
    auto scripts = scripts_;
    // `found` points into scripts_, so its offset is used to reach the same entry in the copy: the
    // third script has offset 2 in both.
    auto& target = scripts[static_cast<std::size_t>(found - scripts_.begin())];
    target.deleted = true;
    target.setModified(now_());
    publish(std::move(scripts));
    save();
    tellPhones();
}

void HostScripts::deleteScript(const QString& id) {
    // Text that is not a valid identifier is ignored.
    if (auto parsed = tetherkit::Uuid::parse(id.toStdString())) deleteScript(*parsed);
}

void HostScripts::mergeRemote(const std::vector<Script>& remote) {
    auto merged = ScriptSync::merge(scripts_, remote);
    // A phone that sends a list adding nothing new causes no disk write and no signals.
    if (merged == scripts_) return;
    publish(std::move(merged));
    save();
    // Sent after publish and save, so an editor that looks up its script now gets the merged copy.
    Q_EMIT mergedFromRemote();
}

tetherkit::Bytes HostScripts::snapshotData() const { return snapshotData_.copy(); }

void HostScripts::setSaveError(QString error) {
    // Repeated failures with the same text signal once; a successful save passes an empty text,
    // which signals only if an error was showing.
    if (error == saveError_) return;
    saveError_ = std::move(error);
    Q_EMIT saveErrorChanged();
}

// ---- the import from the presentation application ----

const std::string& HostScripts::keynoteSource() {
    // Asks System Events first, so the import never launches the application; every failure
    // ends in the empty text. Records: name RS, then title US notes RS per slide.
    static const std::string source =
        "tell application \"System Events\" to set isRunning to (name of processes) contains \"Keynote\"\n"
        "if not isRunning then return \"\"\n"
        "tell application \"Keynote\"\n"
        "    try\n"
        "        if (count of documents) = 0 then return \"\"\n"
        "        set d to front document\n"
        "        set rs to character id 30\n"
        "        set us to character id 31\n"
        "        set out to (name of d) & rs\n"
        "        repeat with i from 1 to (count of slides of d)\n"
        "            set s to slide i of d\n"
        "            set t to \"\"\n"
        "            try\n"
        "                set t to (object text of default title item of s) as text\n"
        "            end try\n"
        "            set n to \"\"\n"
        "            try\n"
        "                set n to presenter notes of s\n"
        "            end try\n"
        "            set out to out & t & us & n & rs\n"
        "        end repeat\n"
        "        return out\n"
        "    on error\n"
        "        return \"\"\n"
        "    end try\n"
        "end tell";
    // Built once at the first call; C++ makes that initialisation thread-safe, which matters
    // because the import may run off the GUI thread.
    return source;
}

std::optional<tetherkit::Script> HostScripts::importFromKeynote() const {
    auto answer = runner_.run(keynoteSource());
    if (!answer) return std::nullopt;
    return parseKeynoteOutput(*answer, now_());
}

// For "Talk RS Intro US Hello RS" the parts are "Talk" and "Intro US Hello"; the empty piece after
// the last RS is dropped. A slide without title or notes still holds its US, so its record is not
// empty and the slide is kept.
std::optional<tetherkit::Script> HostScripts::parseKeynoteOutput(std::string_view answer, Script::Seconds now) {
    // The runner's text comes from another program: repair it before it becomes script text.
    const std::string text = tetherkit::text::repairUTF8(answer);
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    for (;;) {
        const auto cut = rest.find('\x1E');
        // With no separator left, `cut` is npos and substr takes the whole remainder.
        const auto part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (parts.size() < 2) return std::nullopt;  // nothing, or a document without slides
    std::vector<tetherkit::ScriptSlide> slides;
    for (std::size_t i = 1; i < parts.size(); ++i) slides.push_back(keynoteSlide(parts[i]));
    // The identifier is random, so importing the same document twice gives two separate scripts.
    return Script(tetherkit::Uuid::random(), std::string(parts[0]), std::move(slides), now, false);
}

// A record without a separator becomes the title alone, and the text stays at its default.
tetherkit::ScriptSlide HostScripts::keynoteSlide(std::string_view record) {
    tetherkit::ScriptSlide slide;
    const auto cut = record.find('\x1F');
    std::string title(record.substr(0, cut));
    // Keeps the title on one line: "Big\nnews" becomes "Big news". Trimming comes after, so a
    // leading or trailing line break leaves no space behind.
    std::replace(title.begin(), title.end(), '\n', ' ');
    slide.title = tetherkit::text::trimWhiteSpace(title);
    // Notes that contain the separator keep it: everything after the first one is the text.
    if (cut != std::string_view::npos) slide.text = tetherkit::text::trimWhiteSpace(record.substr(cut + 1));
    return slide;
}

}  // namespace brindlecue
