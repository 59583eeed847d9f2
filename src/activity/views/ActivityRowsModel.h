#pragma once
// The pieces of the Activity list (banners, the selection panels, section headers, cards and
// show-more buttons) as one list model: each piece a kind, a stable key and its values. A new
// list replaces the old one with the fewest changes the model can report, so rows that stay
// keep their delegates and the list keeps its place.

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace orvane::activity {

struct ActivityRow {
    QString kind;
    QString key;
    QVariantMap values;

    friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};

class ActivityRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Activity page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { KindRole = Qt::UserRole + 1, KeyRole, ValuesRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<ActivityRow>& rows() const { return rows_; }

    // Keys must be unique within `next`.
    void replace(std::vector<ActivityRow> next);

signals:
    void countChanged();

private:
    std::vector<ActivityRow> rows_;
};

}  // namespace orvane::activity
