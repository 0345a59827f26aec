/*
 * Turns the store's visible scripts into rows of ready-made strings for Qt views. The rows are a
 * snapshot: the constructor fills it, each scriptsChanged signal rebuilds it through reload(), and
 * data() reads only that copy.
 */
#include "BrindleCue/Settings/ScriptTileModel.hpp"

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Settings/HomeRules.hpp"

namespace brindlecue {

ScriptTileModel::ScriptTileModel(HostScripts* store, int limit, bool withMinutes, QObject* parent)
    : QAbstractListModel(parent), store_(store), limit_(limit), withMinutes_(withMinutes) {
    reload();
    connect(store, &HostScripts::scriptsChanged, this, &ScriptTileModel::reload);
}

void ScriptTileModel::reload() {
    if (!store_) return;
    std::vector<Row> next;
    for (const auto& script : store_->visible()) {
        // A negative limit turns the cut off and 0 gives no tiles. With limit 2 and three visible
        // scripts, the loop stops before the third becomes a row.
        if (limit_ >= 0 && next.size() >= static_cast<std::size_t>(limit_)) break;
        next.push_back({script.id.text(), scriptTitle(script), slideCountLine(script, withMinutes_)});
    }
    // A store change that alters no shown text and no order ends here, so views are not reset for
    // nothing.
    if (next == rows_) return;
    const int before = count();
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    if (before != count()) Q_EMIT countChanged();
}

int ScriptTileModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ScriptTileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case scriptIdRole: return QString::fromStdString(row.id);
    case titleRole: return QString::fromStdString(row.title);
    case subtitleRole: return QString::fromStdString(row.subtitle);
    default: return {};
    }
}

QHash<int, QByteArray> ScriptTileModel::roleNames() const {
    return {{scriptIdRole, "scriptId"}, {titleRole, "title"}, {subtitleRole, "subtitle"}};
}

}  // namespace brindlecue
