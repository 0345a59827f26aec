#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace brindlecue {

class HostScripts;

/// Tiles of the visible scripts, in stored order, optionally only the first few; they follow the
/// store at once, whether a change was local or merged from a phone.
class ScriptTileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { scriptIdRole = Qt::UserRole + 1, titleRole, subtitleRole };

    /// `limit` < 0: every visible script. `withMinutes`: the subtitle adds the planned minutes.
    ScriptTileModel(HostScripts* store, int limit, bool withMinutes, QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        std::string id;
        std::string title;
        std::string subtitle;
        friend bool operator==(const Row&, const Row&) = default;
    };
    void reload();

    QPointer<HostScripts> store_;
    int limit_;
    bool withMinutes_;
    std::vector<Row> rows_;
};

}  // namespace brindlecue
