/*
 * Gives scripts and slides their equality, their hashes and their time stamps. Equality and
 * hashing work as a pair: whatever the operators treat as equal must hash alike, so a field may
 * enter a hash only if the matching operator compares it. The stamp is held in milliseconds and
 * enters by two paths: setModified() rounds, decoded() stores the value as it came.
 */
#include "TetherKit/Scripts/Script.hpp"

#include <chrono>
#include <cmath>

#include "TetherKit/Support/Text.hpp"

namespace tetherkit {
namespace {

// The shifts of the running seed make the result depend on order, so the same values combined in
// another sequence normally give another hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

// Equal texts (canonically) hash alike: hash their composed form.
std::size_t hashText(const std::string& text) { return std::hash<std::string>{}(text::nfc(text)); }

// Equal numbers hash alike: 0.0 and -0.0 are the same number.
std::size_t hashNumber(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

}  // namespace

bool operator==(const ScriptSlide& a, const ScriptSlide& b) {
    return a.id == b.id && text::canonicallyEqual(a.title, b.title) && text::canonicallyEqual(a.text, b.text) &&
           a.minutes == b.minutes && a.hidden == b.hidden;
}

Script::Script(Uuid id_, std::string name_, std::vector<ScriptSlide> slides_, Seconds modified_, bool deleted_)
    : id(id_), name(std::move(name_)), slides(std::move(slides_)), deleted(deleted_) {
    setModified(modified_);
}

Script::Seconds Script::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Script Script::decoded(Uuid id, std::string name, std::vector<ScriptSlide> slides, double modifiedMilliseconds,
                       bool deleted) {
    Script script;
    script.id = id;
    script.name = std::move(name);
    script.slides = std::move(slides);
    script.deleted = deleted;
    // Written straight to the field: going through setModified() would round a received 1500.25 to
    // 1500.
    script.modifiedMilliseconds_ = modifiedMilliseconds;
    return script;
}

// For example, 2.0625 seconds is 2062.5 milliseconds and is stored as 2063.
void Script::setModified(Seconds seconds) { modifiedMilliseconds_ = std::round(seconds * 1000.0); }

double Script::totalMinutes() const {
    double total = 0;
    for (const auto& slide : slides)
        if (!slide.hidden) total += slide.minutes;
    return total;
}

bool operator==(const Script& a, const Script& b) {
    return a.id == b.id && text::canonicallyEqual(a.name, b.name) &&
           a.modifiedMilliseconds_ == b.modifiedMilliseconds_ && a.deleted == b.deleted && a.slides == b.slides;
}

}  // namespace tetherkit

std::size_t std::hash<tetherkit::ScriptSlide>::operator()(const tetherkit::ScriptSlide& slide) const noexcept {
    using namespace tetherkit;
    std::size_t seed = 0;
    combine(seed, std::hash<Uuid>{}(slide.id));
    combine(seed, hashText(slide.title));
    combine(seed, hashText(slide.text));
    combine(seed, hashNumber(slide.minutes));
    combine(seed, std::hash<bool>{}(slide.hidden));
    return seed;
}

std::size_t std::hash<tetherkit::Script>::operator()(const tetherkit::Script& script) const noexcept {
    using namespace tetherkit;
    std::size_t seed = 0;
    combine(seed, std::hash<Uuid>{}(script.id));
    combine(seed, hashText(script.name));
    // The slides then go in by position, as operator== compares them, so reordering a script's
    // slides normally changes its hash.
    combine(seed, script.slides.size());
    for (const auto& slide : script.slides) combine(seed, std::hash<ScriptSlide>{}(slide));
    combine(seed, hashNumber(script.modifiedMilliseconds()));
    combine(seed, std::hash<bool>{}(script.deleted));
    return seed;
}
