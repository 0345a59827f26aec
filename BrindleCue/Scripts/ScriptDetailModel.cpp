/*
 * Edits a working copy of one script and exposes its selected slide to the interface. Setters and
 * slide operations build a changed copy and pass it to apply, which stores it, refreshes the slide
 * model, signals and then calls the change callback. The selection is a slide identifier looked up
 * at each use, so it survives reordering. For a stored script the callback upserts into the store,
 * while phone merges come back through adoptStored, which applies them without reporting.
 */
#include "BrindleCue/Scripts/ScriptDetailModel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <QClipboard>
#include <QGuiApplication>

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"

namespace brindlecue {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ScriptDetailModel::ScriptDetailModel(Script script, OnChange onChange, QObject* parent)
    : QObject(parent), script_(std::move(script)), onChange_(std::move(onChange)), slides_(new ScriptSlideListModel(this)) {
    slides_->setSlides(script_.slides);
}

// Gives null for an unknown identifier. Both lambdas hold the store by reference, so it must
// outlive the model's last edit.
ScriptDetailModel* ScriptDetailModel::forStore(HostScripts& store, const tetherkit::Uuid& id, QObject* parent) {
    auto stored = store.script(id);
    if (!stored) return nullptr;
    auto* model = new ScriptDetailModel(std::move(*stored), [&store](const Script& edited) { store.upsert(edited); },
                                        parent);
    // The model is the connection's context object, so Qt drops the connection when the model is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(&store, &HostScripts::mergedFromRemote, model, [model, &store, id] {
        if (auto current = store.script(id)) model->adoptStored(*current);
    });
    return model;
}

// Empty both when nothing is selected and when the selected slide is no longer in the script; the
// getters then return blank values.
std::optional<std::size_t> ScriptDetailModel::selectedIndex() const {
    if (!selected_) return std::nullopt;
    for (std::size_t i = 0; i < script_.slides.size(); ++i)
        if (script_.slides[i].id == *selected_) return i;
    return std::nullopt;
}

// An equal script ends here, so an interface field that writes back the value it was just given
// causes no signal and no save. The callback comes last, after the model and its listeners have
// the new state.
void ScriptDetailModel::apply(Script next, bool report) {
    if (next == script_) return;
    // Compared before the move below overwrites the old name.
    const bool nameMoved = next.name != script_.name;
    script_ = std::move(next);
    slides_->setSlides(script_.slides);
    if (nameMoved) Q_EMIT nameChanged();
    Q_EMIT selectedSlideChanged();
    Q_EMIT scriptChanged();
    if (report && onChange_) onChange_(script_);
}

template <class F>
void ScriptDetailModel::editSelected(F&& edit) {
    // Without a selected slide the edit is dropped. Otherwise it works on a copy, since apply
    // needs the old script for its comparison.
    auto at = selectedIndex();
    if (!at) return;
    Script next = script_;
    edit(next.slides[*at]);
    apply(std::move(next));
}

QString ScriptDetailModel::name() const { return qt(script_.name); }

void ScriptDetailModel::setName(const QString& name) {
    Script next = script_;
    next.name = utf8(name);
    apply(std::move(next));
}

QString ScriptDetailModel::selectedSlide() const { return selected_ ? qt(selected_->text()) : QString(); }

// Empty and unparsable text both clear the selection. A valid identifier is not checked against
// the slides.
void ScriptDetailModel::setSelectedSlide(const QString& id) {
    std::optional<tetherkit::Uuid> next;
    if (!id.isEmpty()) next = tetherkit::Uuid::parse(utf8(id));
    if (next == selected_) return;
    selected_ = next;
    Q_EMIT selectionChanged();
    Q_EMIT selectedSlideChanged();
}

QString ScriptDetailModel::selectedTitle() const {
    auto at = selectedIndex();
    return at ? qt(script_.slides[*at].title) : QString();
}

void ScriptDetailModel::setSelectedTitle(const QString& title) {
    editSelected([&](tetherkit::ScriptSlide& s) { s.title = utf8(title); });
}

QString ScriptDetailModel::selectedText() const {
    auto at = selectedIndex();
    return at ? qt(script_.slides[*at].text) : QString();
}

void ScriptDetailModel::setSelectedText(const QString& text) {
    editSelected([&](tetherkit::ScriptSlide& s) { s.text = utf8(text); });
}

double ScriptDetailModel::selectedMinutes() const {
    auto at = selectedIndex();
    return at ? script_.slides[*at].minutes : 0.0;
}

void ScriptDetailModel::setSelectedMinutes(double minutes) {
    // NaN must be refused before the clamp, which would let it through; infinities are refused
    // too, while finite values are limited to 0 up to maximumMinutes.
    if (!std::isfinite(minutes)) return;
    const double kept = std::clamp(minutes, 0.0, maximumMinutes);
    editSelected([&](tetherkit::ScriptSlide& s) { s.minutes = kept; });
}

bool ScriptDetailModel::selectedHidden() const {
    auto at = selectedIndex();
    return at && script_.slides[*at].hidden;
}

void ScriptDetailModel::setSelectedHidden(bool hidden) {
    editSelected([&](tetherkit::ScriptSlide& s) { s.hidden = hidden; });
}

QString ScriptDetailModel::timeLabel() const {
    const double minutes = selectedMinutes();
    // Also covers the case with no selected slide, for which selectedMinutes gives 0.
    if (!(minutes > 0)) return tr("Sem tempo previsto");
    // One decimal with a full stop, whatever the locale.
    char buffer[64];
    // to_chars writes no terminating zero, so the length comes from result.ptr: 2.5 gives "2.5"
    // and length 3.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, minutes, std::chars_format::fixed, 1);
    return tr("Tempo previsto: %1 min").arg(QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer)));
}

void ScriptDetailModel::setPasteText(const QString& text) {
    if (text == pasteText_) return;
    pasteText_ = text;
    Q_EMIT pasteTextChanged();
}

void ScriptDetailModel::addSlide() {
    Script next = script_;
    tetherkit::ScriptSlide slide;
    // Read before the slide is moved into the list. The slide is added first and selected
    // afterwards, so the selection signals find it in place.
    const auto id = slide.id;
    next.slides.push_back(std::move(slide));
    apply(std::move(next));
    setSelectedSlide(qt(id.text()));
}

void ScriptDetailModel::removeSlide() {
    if (!selected_) return;
    Script next = script_;
    std::erase_if(next.slides, [&](const tetherkit::ScriptSlide& s) { return s.id == *selected_; });
    apply(std::move(next));
    setSelectedSlide({});
}

void ScriptDetailModel::deleteSlides(const QList<int>& positions) {
    // The set absorbs repeated positions, and those outside the list match no slide.
    const std::set<int> doomed(positions.begin(), positions.end());
    Script next = script_;
    next.slides.clear();
    for (std::size_t i = 0; i < script_.slides.size(); ++i)
        if (!doomed.contains(static_cast<int>(i))) next.slides.push_back(script_.slides[i]);
    apply(std::move(next));
}

// `destination` is a position in the list before the move. With slides A B C D, moving position 0
// to 3 puts B and C in `staying` before index 3, so insertAt is 2 and the result is B C A D. Moved
// slides keep their list order, whatever order `positions` has.
void ScriptDetailModel::moveSlides(const QList<int>& positions, int destination) {
    const int count = static_cast<int>(script_.slides.size());
    std::set<int> moving;
    for (int p : positions)
        if (p >= 0 && p < count) moving.insert(p);
    if (moving.empty()) return;
    destination = std::clamp(destination, 0, count);
    std::vector<tetherkit::ScriptSlide> moved, staying;
    int insertAt = 0;
    for (int i = 0; i < count; ++i) {
        if (i == destination) insertAt = static_cast<int>(staying.size());
        (moving.contains(i) ? moved : staying).push_back(script_.slides[static_cast<std::size_t>(i)]);
    }
    // The loop ends before i reaches count, so a move to the end is set here.
    if (destination == count) insertAt = static_cast<int>(staying.size());
    Script next = script_;
    next.slides = staying;
    next.slides.insert(next.slides.begin() + insertAt, moved.begin(), moved.end());
    apply(std::move(next));
}

void ScriptDetailModel::openPaste() {
    if (pasting_) return;
    pasting_ = true;
    Q_EMIT pastingChanged();
}

// The pasted text is kept, so reopening shows it again.
void ScriptDetailModel::cancelPaste() {
    if (!pasting_) return;
    pasting_ = false;
    Q_EMIT pastingChanged();
}

void ScriptDetailModel::pasteFromClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) setPasteText(text);
}

// All parsed slides go in as one change, so the callback runs at most once. If none were parsed
// the script stays as it is, but the text is still cleared and the panel closed.
void ScriptDetailModel::addPasted() {
    Script next = script_;
    for (auto& slide : tetherkit::ScriptSync::parseSlides(utf8(pasteText_))) next.slides.push_back(std::move(slide));
    apply(std::move(next));
    setPasteText({});
    cancelPaste();
}

void ScriptDetailModel::adoptStored(const Script& stored) {
    if (stored.id != script_.id) return;
    // The selection is an identifier: it stays on its slide wherever the merge moved it.
    apply(stored, false);
    // Clears the selection when the merge removed its slide.
    if (selected_ && !selectedIndex()) setSelectedSlide({});
}

}  // namespace brindlecue
