#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

/// A list of scripts for the views: one row per script, keyed by its identifier.
class ScriptListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the script store")
public:
    enum Role { scriptIdRole = Qt::UserRole + 1, nameRole, slideCountRole, totalMinutesRole };

    explicit ScriptListModel(QObject* parent = nullptr);

    /// Replaces the rows: a change of content keeps the rows, a change of identities resets.
    void setScripts(std::vector<tetherkit::Script> scripts);
    const std::vector<tetherkit::Script>& scripts() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<tetherkit::Script> rows_;
};

}  // namespace brindlecue
