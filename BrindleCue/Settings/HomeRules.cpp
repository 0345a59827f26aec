/*
 * Pure rules behind the home page: they turn a readiness snapshot, a file path or a script into
 * the texts and symbols shown. The count and the rows judge readiness by the same four conditions,
 * so a fifth row needs a change in both and in the badge's total. The deck functions share one
 * path helper, so they agree on which component is the file.
 */
#include "BrindleCue/Settings/HomeRules.hpp"

#include <array>
#include <charconv>
#include <filesystem>

#include <QString>

namespace brindlecue {

std::vector<ReadinessRow> readinessRows(const ReadinessState& state) {
    using A = ReadinessRow::Action;
    // The audience has no flag of its own: a non-empty address is what makes it ready, and it then
    // replaces the hint as subtitle.
    const bool audience = !state.audienceURL.empty();
    return {
        {"hand.point.up.left.fill", state.trusted, "Controle do Mac", "Passar slides, ponteiro e desenho.",
         "Permitir", A::accessibility},
        {"rectangle.dashed.badge.record", state.canCaptureScreen, "Ver a tela", "Imagem do slide no iPhone e lupa.",
         "Permitir", A::screenRecording},
        {"moon.fill", state.focusReady, "Não Perturbe", "Silencia notificações enquanto apresenta.", "Instalar",
         A::focusShortcuts},
        {"qrcode", audience, "Plateia no Wi-Fi", audience ? state.audienceURL : "Conecte o Mac a uma rede Wi-Fi.",
         std::nullopt, A::none},
    };
}

int readyCount(const ReadinessState& state) {
    return int(state.trusted) + int(state.canCaptureScreen) + int(state.focusReady) + int(!state.audienceURL.empty());
}

std::string readinessBadge(int count) { return count == 4 ? "Tudo pronto" : std::to_string(count) + "/4"; }

namespace {
// A path given with a trailing separator names its last component all the same.
std::filesystem::path named(const std::string& path) {
    std::filesystem::path p(path);
    // For "/a/Talk.key/" the filename is empty, and the parent path "/a/Talk.key" names the deck.
    return p.has_filename() ? p : p.parent_path();
}
std::string extension(const std::string& path) {
    auto ext = named(path).extension().string();
    // Drops the leading dot, ".key" to "key"; the empty case is returned as it is.
    return ext.empty() ? ext : ext.substr(1);
}
}  // namespace

std::string deckSymbol(const std::string& path) {
    // Lower case first, so "Talk.KEY" gets the same symbol as "Talk.key".
    const auto ext = QString::fromStdString(extension(path)).toLower();
    if (ext == QLatin1String("key")) return "play.rectangle.on.rectangle";
    if (ext == QLatin1String("ppt") || ext == QLatin1String("pptx")) return "rectangle.on.rectangle.angled";
    return "doc.richtext";
}

// Only the last extension goes: "Talk.v2.key" shows as "Talk.v2".
std::string deckDisplayName(const std::string& path) { return named(path).stem().string(); }

std::string deckKind(const std::string& path) {
    return QString::fromStdString(extension(path)).toUpper().toStdString();
}

std::string slideCountLine(const tetherkit::Script& script, bool withMinutes) {
    std::string line = std::to_string(script.slides.size()) + " slides";
    const double minutes = script.totalMinutes();
    if (withMinutes && minutes > 0) {
        std::array<char, 64> buffer{};
        auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), minutes,
                                          std::chars_format::fixed, 0);
        // If the number does not fit the buffer, the line keeps just its slide count.
        if (error == std::errc()) line += " · " + std::string(buffer.data(), end) + " min";
    }
    return line;
}

std::string scriptTitle(const tetherkit::Script& script) { return script.name.empty() ? "Sem nome" : script.name; }

}  // namespace brindlecue
