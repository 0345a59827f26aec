#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "BrindleCue/Settings/SettingsNav.hpp"
#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

class HostScripts;

/// The settings window's sidebar: the four fixed rows, then one row per visible script. A row is
/// highlighted exactly when its page equals the navigation's page.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    /// Whether the "Apresentações" heading and the script rows are shown.
    Q_PROPERTY(bool hasScripts READ hasScripts NOTIFY hasScriptsChanged)

public:
    enum Role { titleRole = Qt::UserRole + 1, symbolRole, tintRole, smallRole, selectedRole, pageRole, scriptIdRole };

    struct Row {
        std::string title;
        std::string symbol;
        std::string tint;
        bool small = false;
        SettingsPage page;

        friend bool operator==(const Row&, const Row&) = default;
    };

    SidebarModel(SettingsNav* nav, HostScripts* store, QObject* parent = nullptr);

    /// The rows for these visible scripts.
    static std::vector<Row> rowsFor(const std::vector<tetherkit::Script>& visible);

    bool hasScripts() const { return rows_.size() > fixedRows; }
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Navigates to the row's page.
    Q_INVOKABLE void activate(int row);

    static constexpr std::size_t fixedRows = 4;

Q_SIGNALS:
    void hasScriptsChanged();

private:
    void reload();

    QPointer<SettingsNav> nav_;
    QPointer<HostScripts> store_;
    std::vector<Row> rows_;
};

}  // namespace brindlecue
