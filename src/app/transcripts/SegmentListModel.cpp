/*
 * Serves the loaded transcript's segment rows to a list view. setItems takes whole snapshots and
 * either resets the model or signals only the rows that differ. setCurrentID repaints just the old
 * and new current rows, and indexForID maps a segment id back to its row. Display reads cut long
 * texts, while edits through setData are emitted as textSubmitted or renameSubmitted and never
 * stored here.
 */
#include "app/transcripts/SegmentListModel.h"

#include "app/transcripts/ShownText.h"

namespace talvoro {

SegmentListModel::SegmentListModel(QObject* parent) : QAbstractListModel(parent) {}

void SegmentListModel::setItems(std::vector<SegmentListItem> items)
{
    // Rows added or removed cannot be reported as per-row changes, so another count resets the
    // whole model and drops open editors.
    if (items.size() != items_.size()) {
        beginResetModel();
        items_ = std::move(items);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // operator== counts shared text bytes as equal without comparing them, so an unchanged
        // republish emits nothing.
        if (items[i] == items_[i])
            continue;
        items_[i] = std::move(items[i]);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

void SegmentListModel::setCurrentID(std::optional<int> id)
{
    if (id == currentID_)
        return;
    const std::optional<int> previous = currentID_;
    currentID_ = id;
    // Both the old and the new current row repaint. Naming only IsCurrentRole lets the view keep
    // its text selection, since no text changed.
    for (const std::optional<int>& touched : {previous, id}) {
        if (!touched)
            continue;
        const QModelIndex changed = indexForID(*touched);
        if (changed.isValid())
            emit dataChanged(changed, changed, {IsCurrentRole});
    }
}

QModelIndex SegmentListModel::indexForID(int id) const
{
    // Rows are in transcript order and ids are indices, so this is usually
    // a direct hit.
    if (id >= 0 && std::size_t(id) < items_.size() && items_[std::size_t(id)].id == id)
        return index(id);
    // Fallback when row i does not hold id i, scanning every row; an id not found gives an invalid
    // index.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id)
            return index(int(i));
    return {};
}

int SegmentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= items_.size())
        return {};
    const SegmentListItem& item = items_[std::size_t(index.row())];
    switch (role) {
    case TextRole: return QString::fromUtf8(item.text);
    case Qt::DisplayRole:
    // At most shownTextLimit (5000) characters are converted for painting; only TextRole converts
    // the whole text.
    case ShownTextRole: return ShownText::cutUtf8(item.text, shownTextLimit);
    case Qt::AccessibleTextRole:
        return ShownText::cut(item.displayName) + QStringLiteral(": ") + ShownText::cutUtf8(item.text, shownTextLimit);
    case Qt::AccessibleDescriptionRole:
        // Nothing on screen says what the keys do in the list; a screen
        // reader reads it with each row.
        return QStringLiteral("F2 renames the speaker, Return edits the text, Space plays from here, "
                              "Shift+F10 offers split and cut.");
    case IdRole: return item.id;
    case StartRole: return item.start;
    case SpeakerKeyRole: return item.speakerKey;
    case DisplayNameRole: return item.displayName;
    case ColourRole: return item.colour;
    case IsCurrentRole: return currentID_ && *currentID_ == item.id;
    case SegmentCountRole: return item.speakerSegmentCount;
    default: return {};
    }
}

Qt::ItemFlags SegmentListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool SegmentListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || std::size_t(index.row()) >= items_.size())
        return false;
    const SegmentListItem& item = items_[std::size_t(index.row())];
    if (role == TextRole || role == Qt::EditRole) {
        // The row is left unchanged; returning true only means the value was handed on to whoever
        // applies and republishes it.
        emit textSubmitted(item.id, value.toString());
        return true;
    }
    if (role == DisplayNameRole) {
        emit renameSubmitted(item.speakerKey, value.toString());
        return true;
    }
    return false;
}

} // namespace talvoro
