#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "TetherKit/Scripts/ScriptSlide.hpp"

namespace brindlecue {

/// The slides of the script being edited, one row each, in order.
class ScriptSlideListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the script editor")
public:
    enum Role { slideIdRole = Qt::UserRole + 1, positionRole, titleRole, minutesRole, minutesTextRole, hiddenRole };

    explicit ScriptSlideListModel(QObject* parent = nullptr);

    /// Replaces the rows: a change of content keeps the rows, a change of identities resets.
    void setSlides(const std::vector<tetherkit::ScriptSlide>& slides);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Whole minutes as the row shows them ("2′"), empty for none.
    static QString minutesText(double minutes);

private:
    std::vector<tetherkit::ScriptSlide> rows_;
};

}  // namespace brindlecue
