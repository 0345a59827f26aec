/*
 * Lists the fixed pages and the visible scripts as sidebar rows, and sends a click on a row to the
 * navigation. The store's changes pass through reload(), which picks the smallest update that
 * fits: none, single rows or a full reset. The selection is not kept in the rows; data() works it
 * out from the navigation's page, so a page change only has to announce that role.
 */
#include "BrindleCue/Settings/SidebarModel.hpp"

#include <algorithm>

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Settings/HomeRules.hpp"

namespace brindlecue {

SidebarModel::SidebarModel(SettingsNav* nav, HostScripts* store, QObject* parent)
    : QAbstractListModel(parent), nav_(nav), store_(store) {
    reload();
    connect(store, &HostScripts::scriptsChanged, this, &SidebarModel::reload);
    connect(nav, &SettingsNav::pageChanged, this, [this] {
        // The previously selected row is not remembered, so the whole range is announced. Without
        // rows, the last index would be invalid.
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {selectedRole});
    });
}

std::vector<SidebarModel::Row> SidebarModel::rowsFor(const std::vector<tetherkit::Script>& visible) {
    // The number of rows here must equal fixedRows, since hasScripts() counts what lies beyond it:
    // four rows mean no scripts, five mean one.
    std::vector<Row> rows{
        {"Início", "house.fill", "orange", false, SettingsPage::home()},
        {"Roteiros", "text.alignleft", "yellow", false, SettingsPage::scripts()},
        {"iPhones", "iphone.gen3", "green", false, SettingsPage::devices()},
        {"Sobre", "info.circle.fill", "purple", false, SettingsPage::about()},
    };
    for (const auto& script : visible)
        rows.push_back({scriptTitle(script), "doc.text.fill", "orange", true, SettingsPage::forScript(script.id)});
    return rows;
}

void SidebarModel::reload() {
    if (!store_) return;
    auto next = rowsFor(store_->visible());
    // Every keystroke in the editor stores its script: the rows are rebuilt only when they
    // changed, so a row being clicked is not replaced under the pointer.
    if (next == rows_) return;
    // The sizes are compared first because std::equal reads as many elements of rows_ as next has.
    // A script added, removed or moved makes the pages differ and leads to the reset below.
    const bool samePages = next.size() == rows_.size() &&
                           std::equal(next.begin(), next.end(), rows_.begin(),
                                      [](const Row& a, const Row& b) { return a.page == b.page; });
    if (samePages) {
        // A renamed script: only its row changes.
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (next[i] == rows_[i]) continue;
            rows_[i] = std::move(next[i]);
            const auto at = index(static_cast<int>(i));
            // With the page unchanged, rowsFor gives the same symbol, tint and size, so only the
            // title can differ.
            Q_EMIT dataChanged(at, at, {titleRole});
        }
        return;
    }
    // Read before the swap, as hasScripts() looks at rows_. Going from four rows to five emits the
    // signal; from five to six does not.
    const bool had = hasScripts();
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    if (had != hasScripts()) Q_EMIT hasScriptsChanged();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case titleRole: return QString::fromStdString(row.title);
    case symbolRole: return QString::fromStdString(row.symbol);
    case tintRole: return QString::fromStdString(row.tint);
    case smallRole: return row.small;
    // No row carries the internet page, so nothing is highlighted while the navigation shows it.
    case selectedRole: return nav_ && nav_->current() == row.page;
    case pageRole: return QString::fromUtf8(SettingsPage::name(row.page.kind).data());
    case scriptIdRole:
        return row.page.kind == SettingsPage::Kind::script ? QString::fromStdString(row.page.script.text()) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    return {{titleRole, "title"},       {symbolRole, "symbol"}, {tintRole, "tint"},         {smallRole, "small"},
            {selectedRole, "selected"}, {pageRole, "page"},     {scriptIdRole, "scriptId"}};
}

void SidebarModel::activate(int row) {
    // The row comes from QML and may be out of range. The highlight is not touched here; it
    // follows from pageChanged.
    if (!nav_ || row < 0 || row >= rowCount()) return;
    nav_->setPage(rows_[static_cast<std::size_t>(row)].page);
}

}  // namespace brindlecue
