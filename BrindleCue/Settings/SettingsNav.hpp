#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>

#include "TetherKit/Support/Uuid.hpp"

namespace brindlecue {

/// One page of the settings window. Only a script page carries a value: the script's identifier.
struct SettingsPage {
    enum class Kind { home, scripts, internet, devices, about, script };

    Kind kind = Kind::home;
    tetherkit::Uuid script;  // only for `script`

    static SettingsPage home() { return {Kind::home, {}}; }
    static SettingsPage scripts() { return {Kind::scripts, {}}; }
    static SettingsPage internet() { return {Kind::internet, {}}; }
    static SettingsPage devices() { return {Kind::devices, {}}; }
    static SettingsPage about() { return {Kind::about, {}}; }
    static SettingsPage forScript(const tetherkit::Uuid& id) { return {Kind::script, id}; }

    /// Same case; two script pages only with the same identifier.
    friend bool operator==(const SettingsPage& a, const SettingsPage& b) {
        return a.kind == b.kind && (a.kind != Kind::script || a.script == b.script);
    }

    /// "home", "scripts", "internet", "devices", "about" or "script".
    static std::string_view name(Kind kind);
    /// The page of a name (not "script"); none for anything else.
    static std::optional<Kind> kindNamed(std::string_view name);
};

/// Which page the settings window shows. One object for the whole process: it outlives the
/// window, so a window opened again shows the page that was current when it closed. GUI thread.
class SettingsNav : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one navigation object")
    /// The page's case name.
    Q_PROPERTY(QString page READ pageName NOTIFY pageChanged)
    /// The script page's identifier; empty for other pages.
    Q_PROPERTY(QString scriptId READ scriptId NOTIFY pageChanged)

public:
    explicit SettingsNav(QObject* parent = nullptr) : QObject(parent) {}

    const SettingsPage& current() const { return page_; }
    void setPage(const SettingsPage& page);

    QString pageName() const;
    QString scriptId() const;

    /// Shows a page without a value ("home", "scripts", "devices", "about"); other names do nothing.
    Q_INVOKABLE void show(const QString& name);
    /// Shows the page of the script with this identifier.
    Q_INVOKABLE void showScript(const QString& id);

Q_SIGNALS:
    void pageChanged();

private:
    SettingsPage page_ = SettingsPage::home();
};

}  // namespace brindlecue
