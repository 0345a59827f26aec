#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrindleCue/Platform/Folders.hpp"
#include "BrindleCue/Platform/ScriptRunner.hpp"
#include "BrindleCue/Scripts/ScriptListModel.hpp"
#include "TetherKit/Scripts/Script.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/SharedSnapshot.hpp"

namespace brindlecue {

/// The computer's store of presentation scripts: one list, tombstones included, kept in
/// "Pocket Steer/scripts.json" under the application-data folder, sent to the phones after every
/// local change, merged with every list a phone sends. Lives on the GUI thread; only
/// `snapshotData` and `importFromKeynote` may be called from other threads.
class HostScripts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one store")
    /// The scripts that are not deleted, for the sidebar and the scripts page.
    Q_PROPERTY(brindlecue::ScriptListModel* visibleScripts READ visibleScripts CONSTANT)
    /// What the presenter is told while the scripts are not on disk: why the last save failed,
    /// in Portuguese; empty after a save that worked.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    using Script = tetherkit::Script;
    using Bytes = tetherkit::Bytes;
    /// Writes a whole file atomically (the real one is `files::writeAtomically`).
    using Writer = std::function<void(const std::filesystem::path&, tetherkit::ByteView)>;
    /// Wall-clock seconds since 1970.
    using Now = std::function<Script::Seconds()>;

    /// The texts of `saveError`.
    static const QString saveFailedText;
    static const QString asideFailedText;

    /// Reads the file at once. `runner` must outlive the store; it is used only by
    /// `importFromKeynote`.
    HostScripts(const Folders& folders, ScriptRunner& runner, Now now = &Script::now, Writer write = {},
                QObject* parent = nullptr);
    ~HostScripts() override;

    /// All scripts, tombstones included, in stored order.
    const std::vector<Script>& scripts() const { return scripts_; }
    /// The scripts whose `deleted` is false, in stored order.
    std::vector<Script> visible() const;
    /// The stored script with this identifier, tombstone or not.
    std::optional<Script> script(const tetherkit::Uuid& id) const;

    /// Stores an edited or new script, stamped now: replaces the first script with its identifier
    /// in place, or appends it. Saves and tells the phones.
    void upsert(Script script);
    /// Marks the script deleted, stamped now; saves and tells the phones. Unknown: nothing.
    /// (The store's "delete"; the word is taken in C++.)
    void deleteScript(const tetherkit::Uuid& id);
    Q_INVOKABLE void deleteScript(const QString& id);
    /// Merges a list received from a phone. Saves when it changed anything; tells no phone.
    void mergeRemote(const std::vector<Script>& remote);

    /// Called with the new snapshot after each local change (upsert, delete), on the GUI thread.
    std::function<void(const Bytes&)> onLocalChange;

    /// The JSON document as last saved, copied whole under the store's lock; any thread.
    Bytes snapshotData() const;

    /// Where the scripts live; creates the folder. Empty when there is no data folder.
    std::filesystem::path fileURL() const;

    ScriptListModel* visibleScripts() const { return visibleModel_; }
    QString saveError() const { return saveError_; }

    // ---- the import from the presentation application ----

    /// A new script from the front document of the presentation application; none when it is
    /// not running, has no document, the script fails or the document has no slide. Blocks while
    /// the script runs: call it off the GUI thread. Does not touch the store.
    std::optional<Script> importFromKeynote() const;
    /// The script text that asks the application for the front document's slides.
    static const std::string& keynoteSource();
    /// The script from the application's answer: name RS (title US notes RS)…
    static std::optional<Script> parseKeynoteOutput(std::string_view text, Script::Seconds now);
    /// One slide from one record: title US notes.
    static tetherkit::ScriptSlide keynoteSlide(std::string_view record);

Q_SIGNALS:
    /// The list changed (any cause).
    void scriptsChanged();
    /// The list changed through a phone's merge; open editors adopt their script's new copy.
    void mergedFromRemote();
    void saveErrorChanged();

private:
    void load();
    void save();
    void publish(std::vector<Script> scripts);
    void tellPhones();
    void setSaveError(QString error);

    const Folders& folders_;
    ScriptRunner& runner_;
    const Now now_;
    const Writer write_;
    std::vector<Script> scripts_;
    ScriptListModel* visibleModel_;
    QString saveError_;
    // The file held something we could not read: it goes aside before anything replaces it.
    bool moveAsidePending_ = false;

    tetherkit::SharedSnapshot snapshotData_;
};

}  // namespace brindlecue
