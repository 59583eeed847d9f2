/*
 * Serves a vector of rows to QML views and turns one whole list into the next through Qt's model
 * notifications. The replacement works in three passes over the same vector: drop the rows that
 * went, check that the survivors keep their order, then walk the new list and update or insert.
 * The order check has to come before the walk, which relies on it.
 */
#include "activity/views/ActivityRowsModel.h"

#include <unordered_map>
#include <unordered_set>

namespace orvane::activity {

int ActivityRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ActivityRowsModel::data(const QModelIndex& index, int role) const {
    // An invalid or out-of-range index gives an empty QVariant, so the vector is not read outside
    // its bounds.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const ActivityRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case KindRole: return row.kind;
        case KeyRole: return row.key;
        case ValuesRole: return row.values;
        default: return {};
    }
}

QHash<int, QByteArray> ActivityRowsModel::roleNames() const {
    return {{KindRole, "kind"}, {KeyRole, "key"}, {ValuesRole, "values"}};
}

// Removes the rows whose keys went, inserts the new ones where they belong and reports
// changed values in place. When the rows that stay changed their order, the model is reset.
void ActivityRowsModel::replace(std::vector<ActivityRow> next) {
    const int before = count();
    std::unordered_set<QString> nextKeys;
    for (const auto& row : next) nextKeys.insert(row.key);

    // Goes from the back so that removals leave lower indexes valid, and joins neighbours into one
    // report: with a, b, c, d becoming a, d, it starts at c, reaches back to b and removes rows 1
    // to 2 at once.
    for (int i = count() - 1; i >= 0; --i) {
        if (nextKeys.contains(rows_[static_cast<size_t>(i)].key)) continue;
        int first = i;
        while (first > 0 && !nextKeys.contains(rows_[static_cast<size_t>(first - 1)].key)) --first;
        beginRemoveRows({}, first, i);
        rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
        endRemoveRows();
        i = first;
    }

    std::unordered_set<QString> kept;
    for (const auto& row : rows_) kept.insert(row.key);
    // k counts the survivors matched so far; rows new in the next list are skipped, as they say
    // nothing about order.
    size_t k = 0;
    bool sameOrder = true;
    for (const auto& row : next) {
        if (!kept.contains(row.key)) continue;
        if (k >= rows_.size() || rows_[k].key != row.key) {
            sameOrder = false;
            break;
        }
        ++k;
    }
    if (!sameOrder) {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        if (count() != before) emit countChanged();
        return;
    }

    // Before step i, the first i rows already equal the new list. As the survivors are in order, a
    // differing key here can only be a new row, so it is inserted at i.
    for (size_t i = 0; i < next.size(); ++i) {
        const int at = static_cast<int>(i);
        if (i < rows_.size() && rows_[i].key == next[i].key) {
            if (!(rows_[i] == next[i])) {
                rows_[i] = std::move(next[i]);
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, std::move(next[i]));
        endInsertRows();
    }
    if (count() != before) emit countChanged();
}

}  // namespace orvane::activity
