/*
 * Holds the editor's slides as a flat list of rows for the views. An edit inside a slide replaces
 * that row and announces it, while adding, removing or moving slides resets the whole model.
 * Positions and minute labels are worked out from the row on each read, not stored.
 */
#include "BrindleCue/Scripts/ScriptSlideListModel.hpp"

#include <charconv>

#include <QString>

namespace brindlecue {

ScriptSlideListModel::ScriptSlideListModel(QObject* parent) : QAbstractListModel(parent) {}

void ScriptSlideListModel::setSlides(const std::vector<tetherkit::ScriptSlide>& slides) {
    // Rows match only with the same identifiers in the same order, so a view's scroll and
    // delegates survive an edit of a title but not a move.
    bool sameRows = slides.size() == rows_.size();
    for (std::size_t i = 0; sameRows && i < rows_.size(); ++i) sameRows = slides[i].id == rows_[i].id;
    if (!sameRows) {
        beginResetModel();
        rows_ = slides;
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == slides[i]) continue;
        rows_[i] = slides[i];
        const auto at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at);
    }
}

int ScriptSlideListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString ScriptSlideListModel::minutesText(double minutes) {
    // The negated test also catches NaN, which fails every comparison; zero and negative minutes
    // give empty text too.
    if (!(minutes > 0)) return {};
    // Like printf's "%.0f" (the same rounding of the exact binary value), whatever the locale.
    char buffer[64];
    // Exact halves go to the even neighbour: 1.5 and 2.5 both show 2, and 0.5 shows 0.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, minutes, std::chars_format::fixed, 0);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer)) + QChar(0x2032);
}

QVariant ScriptSlideListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& slide = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case slideIdRole: return QString::fromStdString(slide.id.text());
        // Rows count from 0 and shown positions from 1.
        case positionRole: return index.row() + 1;
        case Qt::DisplayRole:
        case titleRole: return QString::fromStdString(slide.title);
        case minutesRole: return slide.minutes;
        case minutesTextRole: return minutesText(slide.minutes);
        case hiddenRole: return slide.hidden;
        default: return {};
    }
}

QHash<int, QByteArray> ScriptSlideListModel::roleNames() const {
    return {{slideIdRole, "slideId"}, {positionRole, "position"},     {titleRole, "title"},
            {minutesRole, "minutes"}, {minutesTextRole, "minutesText"}, {hiddenRole, "hidden"}};
}

}  // namespace brindlecue
