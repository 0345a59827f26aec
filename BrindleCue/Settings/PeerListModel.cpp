/*
 * Mirrors the host model's paired phones as rows, cut to an optional limit. A change of the peers
 * copies the list again and resets the rows, while a change of the connected phone's name only
 * refreshes the connected role. Removal goes through the host model, and the rows follow from its
 * signal.
 */
#include "BrindleCue/Settings/PeerListModel.hpp"

#include "BrindleCue/Host/HostModel.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

PeerListModel::PeerListModel(HostModel* model, int limit, QObject* parent)
    : QAbstractListModel(parent), model_(model), limit_(limit) {
    reload();
    connect(model, &HostModel::peersChanged, this, &PeerListModel::reload);
    connect(model, &HostModel::phoneNameChanged, this, [this] {
        // With no rows, index(count() - 1) would be invalid, hence the guard.
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(count() - 1), {connectedRole});
    });
}

void PeerListModel::reload() {
    if (!model_) return;
    auto peers = model_->peers();
    // With a limit of 3, five phones keep the first three.
    if (limit_ >= 0 && peers.size() > static_cast<std::size_t>(limit_)) peers.resize(static_cast<std::size_t>(limit_));
    const int before = count();
    beginResetModel();
    rows_ = std::move(peers);
    endResetModel();
    // The count is the cut one: going from five phones to four under a limit of 3 announces
    // nothing.
    if (before != count()) Q_EMIT countChanged();
}

bool PeerListModel::connected(const tetherkit::TrustedPeer& peer) const {
    return model_ && model_->phoneName() && *model_->phoneName() == peer.name;
}

int PeerListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& peer = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case keyRole: return QString::fromStdString(tetherkit::hexLower(peer.key));
    case nameRole: return QString::fromStdString(peer.name);
    case connectedRole: return connected(peer);
    default: return {};
    }
}

QHash<int, QByteArray> PeerListModel::roleNames() const {
    return {{keyRole, "peerKey"}, {nameRole, "name"}, {connectedRole, "connected"}};
}

void PeerListModel::remove(int row) {
    if (!model_ || row < 0 || row >= count()) return;
    // The key is copied: a peersChanged raised during forget would run reload and replace the rows
    // a reference points into.
    const auto key = rows_[static_cast<std::size_t>(row)].key;
    model_->forget(key);
}

}  // namespace brindlecue
