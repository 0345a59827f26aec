/*
 * Serves a vector of scripts to item views, one row per script. A new list is compared with the
 * held one by identifier and position, then either resets the model or updates just the rows that
 * differ. Row counts and role values are read from that same vector.
 */
#include "BrindleCue/Scripts/ScriptListModel.hpp"

#include <QString>

namespace brindlecue {

ScriptListModel::ScriptListModel(QObject* parent) : QAbstractListModel(parent) {}

void ScriptListModel::setScripts(std::vector<tetherkit::Script> scripts) {
    // The size test comes first, so the loop stays in bounds of both lists. The same scripts in
    // another order count as different rows and take the reset.
    bool sameRows = scripts.size() == rows_.size();
    for (std::size_t i = 0; sameRows && i < rows_.size(); ++i) sameRows = scripts[i].id == rows_[i].id;
    if (!sameRows) {
        beginResetModel();
        rows_ = std::move(scripts);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Equal rows are skipped, so views keep them without a repaint.
        if (rows_[i] == scripts[i]) continue;
        rows_[i] = std::move(scripts[i]);
        const auto at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at);
    }
}

// The list is flat: a valid parent is itself a row and has no children.
int ScriptListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ScriptListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& script = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case scriptIdRole: return QString::fromStdString(script.id.text());
        case Qt::DisplayRole:
        case nameRole: return QString::fromStdString(script.name);
        case slideCountRole: return static_cast<int>(script.slides.size());
        case totalMinutesRole: return script.totalMinutes();
        default: return {};
    }
}

QHash<int, QByteArray> ScriptListModel::roleNames() const {
    return {{scriptIdRole, "scriptId"}, {nameRole, "name"}, {slideCountRole, "slideCount"},
            {totalMinutesRole, "totalMinutes"}};
}

}  // namespace brindlecue
