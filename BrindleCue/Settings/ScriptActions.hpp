#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brindlecue {

class HostScripts;
class SettingsNav;

/// What the home page's script grid and the scripts pages do with scripts: open one, make a new
/// one, import one from the presentation application, delete one. GUI thread.
class ScriptActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")

public:
    ScriptActions(std::shared_ptr<HostScripts> store, SettingsNav* nav, QObject* parent = nullptr);

    /// Shows the script's page.
    Q_INVOKABLE void open(const QString& id);
    /// Stores a new empty script named "Nova apresentação" and opens it.
    Q_INVOKABLE void newScript();
    /// Reads the front presentation on the application's pool; a script it gives is stored and
    /// opened back on the GUI thread, also when these actions or the window are gone by then,
    /// and nothing at all happens when it gives none. Every call runs its own import.
    Q_INVOKABLE void importFromKeynote();
    /// Marks the script deleted, without asking, and shows the scripts page.
    Q_INVOKABLE void deleteScript(const QString& id);

Q_SIGNALS:
    /// An import has ended, with or without a script, while these actions still exist.
    void importFinished(bool imported);

private:
    std::shared_ptr<HostScripts> store_;
    QPointer<SettingsNav> nav_;
};

}  // namespace brindlecue
