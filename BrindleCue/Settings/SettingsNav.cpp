/*
 * Holds the settings window's current page and translates between pages and their names. Changes
 * go through setPage, which stays silent when the page is already shown.
 */
#include "BrindleCue/Settings/SettingsNav.hpp"

#include <array>
#include <utility>

namespace brindlecue {

namespace {
// One table serves both directions, so a new kind needs an entry here and a larger array size.
constexpr std::array<std::pair<SettingsPage::Kind, std::string_view>, 6> names{{
    {SettingsPage::Kind::home, "home"},
    {SettingsPage::Kind::scripts, "scripts"},
    {SettingsPage::Kind::internet, "internet"},
    {SettingsPage::Kind::devices, "devices"},
    {SettingsPage::Kind::about, "about"},
    {SettingsPage::Kind::script, "script"},
}};
}  // namespace

std::string_view SettingsPage::name(Kind kind) {
    for (const auto& [k, n] : names)
        if (k == kind) return n;
    return "home";
}

std::optional<SettingsPage::Kind> SettingsPage::kindNamed(std::string_view name) {
    // "script" is refused because a name alone lacks the identifier that page needs.
    for (const auto& [k, n] : names)
        if (n == name && k != Kind::script) return k;
    return std::nullopt;
}

void SettingsNav::setPage(const SettingsPage& page) {
    if (page == page_) return;
    page_ = page;
    Q_EMIT pageChanged();
}

// data() can be read as a C string only because the names are literals, which end in a null
// character.
QString SettingsNav::pageName() const { return QString::fromUtf8(SettingsPage::name(page_.kind).data()); }

QString SettingsNav::scriptId() const {
    return page_.kind == SettingsPage::Kind::script ? QString::fromStdString(page_.script.text()) : QString();
}

void SettingsNav::show(const QString& name) {
    if (auto kind = SettingsPage::kindNamed(name.toStdString())) setPage({*kind, {}});
}

void SettingsNav::showScript(const QString& id) {
    if (auto uuid = tetherkit::Uuid::parse(id.toStdString())) setPage(SettingsPage::forScript(*uuid));
}

}  // namespace brindlecue
