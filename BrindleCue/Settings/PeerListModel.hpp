#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "TetherKit/Link/TrustedPeer.hpp"

namespace brindlecue {

class HostModel;

/// The paired phones of the host model, in stored order, optionally only the first few. A phone
/// counts as connected when its name equals the name of the phone that connected last.
class PeerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { keyRole = Qt::UserRole + 1, nameRole, connectedRole };

    /// `limit` < 0: every phone.
    explicit PeerListModel(HostModel* model, int limit = -1, QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Forgets the phone of this row: out of the store, its connections closed.
    Q_INVOKABLE void remove(int row);

Q_SIGNALS:
    void countChanged();

private:
    void reload();
    bool connected(const tetherkit::TrustedPeer& peer) const;

    QPointer<HostModel> model_;
    int limit_;
    std::vector<tetherkit::TrustedPeer> rows_;
};

}  // namespace brindlecue
