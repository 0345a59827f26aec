#pragma once

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/OneShotGrab.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/DedicatedThread.hpp"

namespace brindlecue {

namespace annotationtexts {
inline constexpr std::string_view permissionMissing =
    "Para salvar os desenhos em PDF, permita a Gravação de Tela no Mac (Ajustes → Privacidade e Segurança → Gravação "
    "de Tela). Depois desenhe de novo nos slides.";
inline constexpr std::string_view nothingDrawn = "Ainda não há desenhos para salvar. Desenhe num slide e tente de novo.";
inline constexpr std::string_view savedFormat = "PDF salvo em Documentos/BrindleCue: %1";
inline constexpr std::string_view failedFormat = "Não foi possível salvar o PDF: %1";
inline constexpr std::string_view defaultDeckName = "Apresentação";
}  // namespace annotationtexts

/// Keeps a JPEG snapshot of each annotated slide before its drawing goes away and writes them as
/// one PDF under Documents/BrindleCue on request. Snapshots are taken on the caller's thread;
/// slide-number lookups and exports run one at a time on the recorder's own thread
/// ("annotation-recorder"). `lock` guards the fields and is never held while grabbing, encoding,
/// probing or writing.
class AnnotationRecorder final : public AnnotationRecording {
public:
    struct Page {
        std::int64_t id = 0;
        std::optional<std::int64_t> slide;
        tetherkit::Bytes jpeg;
        int width = 0;
        int height = 0;
    };

    struct Options {
        /// Whether the screen may be captured now.
        std::function<bool()> canCapture;
        /// A JPEG of the display at most 2560 wide at quality 0.85, or none.
        std::function<std::optional<ScaledJPEG>(DisplayId)> snapshot;
        /// The front presentation's slide (blocking).
        std::function<tetherkit::message::SlideInfo()> slideInfo;
        /// The presentation file, or none (blocking).
        std::function<std::optional<std::filesystem::path>()> deckURL;
        /// The user's Documents folder.
        std::function<std::filesystem::path()> documents;
        /// The date in the file name, "yyyy-MM-dd HH.mm" of the local time.
        std::function<QString()> dateText;
        /// Shows the written file in the file manager (called on the GUI thread).
        std::function<void(const std::filesystem::path&)> reveal;
        /// Runs work on the GUI thread.
        std::function<void(std::function<void()>)> onMain;
        /// Snapshots beyond this many stored pages are not kept.
        std::size_t maxPages = 1000;
    };

    static constexpr int snapshotWidth = 2560;
    static constexpr double snapshotQuality = 0.85;

    /// The desktop's services: the one-shot grabber, the standard folders, the file manager.
    /// `slideInfo` and `deckURL` come from the host's probes and presentation choice.
    static Options desktopOptions(std::function<tetherkit::message::SlideInfo()> slideInfo,
                                  std::function<std::optional<std::filesystem::path>()> deckURL);

    explicit AnnotationRecorder(Options options);
    ~AnnotationRecorder() override;

    /// GUI thread, after every drawing command: whether the drawing holds anything, and on which
    /// display. A drawing that appears opens a new page and looks its slide number up.
    void markDirty(bool hasContent, DisplayId display);
    /// Synchronous, any thread: stores a snapshot when the drawing changed since the last one.
    void capture() override;
    /// Snapshot now, then the export on the recorder's thread; one notice through `reply` (none
    /// for an empty recording when `quiet`).
    void requestExport(bool quiet, Reply reply) override;

    /// Waits until the work queued so far has run (tests, shutdown).
    void drain();
    std::vector<Page> pages() const;

    /// Each slide's latest snapshot at the place of that snapshot; sorted by slide number when
    /// every page has one, else in capture order.
    static std::vector<Page> orderedPages(const std::vector<Page>& pages);
    /// "<deck> – anotações <date>", with "/" and ":" of the deck name made "-".
    static QString baseName(const QString& deckName, const QString& dateText);
    /// The PDF of the pages: one page each, two pixels per point, with title and creator. Pages
    /// whose JPEG does not decode are left out. Empty on failure.
    static QByteArray renderPDF(const std::vector<Page>& pages, const QString& title);
    /// Writes `bytes` as "<base>.pdf", or "<base> (n).pdf" with the first n from 2 whose name is
    /// free, in `folder`: through a temporary file, synced and renamed into place without ever
    /// replacing a file. Throws std::runtime_error with the system's description. `sync` is the
    /// call that flushes the file to the disk (tests make it fail).
    using SyncCall = int (*)(int);
    static std::filesystem::path placeFile(const std::filesystem::path& folder, const QString& base,
                                           const QByteArray& bytes, SyncCall sync = &::fsync);

private:
    void noteSlideNumber(std::int64_t pageID);
    void exportPages(bool quiet, const Reply& reply);
    std::filesystem::path writePDF(const std::vector<Page>& pages, const QString& deckName);

    Options options_;
    mutable std::mutex lock_;
    bool dirty_ = false;
    DisplayId display_ = 0;
    std::int64_t pageID_ = 0;
    std::map<std::int64_t, std::int64_t> slides_;
    std::vector<Page> pages_;
    bool missedForPermission_ = false;
    std::unique_ptr<tetherkit::DedicatedThread> thread_;
};

}  // namespace brindlecue
