/*
 * A flat Qt list model with one row per sidebar recording, giving its title, state text, duration
 * and flags through custom roles. setRecordings resets the whole model only when the sequence of
 * ids changes; otherwise it signals just the rows whose contents differ, so views keep their
 * place. The selected id is kept apart from the rows, and setSelectedID signals only the rows it
 * leaves and enters, through SelectedRole.
 */
#include "app/transcripts/RecordingListModel.h"

#include "app/common/RecordingFiles.h"
#include "app/common/ShownTitle.h"
#include "app/transcripts/ShownText.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptViewTexts.h"

namespace talvoro {

RecordingListModel::RecordingListModel(QObject* parent) : QAbstractListModel(parent) {}

void RecordingListModel::setRecordings(std::vector<SidebarRecording> recordings)
{
    // Same ids in the same order, such as a,b,c against a,b,c, updates rows in place. A reorder
    // such as a,c,b, or any change in count, resets.
    bool sameRows = recordings.size() == recordings_.size();
    for (std::size_t i = 0; sameRows && i < recordings.size(); ++i)
        sameRows = recordings[i].id == recordings_[i].id;
    if (!sameRows) {
        beginResetModel();
        recordings_ = std::move(recordings);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        // Rows that compare equal emit nothing.
        if (recordings[i] == recordings_[i])
            continue;
        recordings_[i] = std::move(recordings[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

// A linear search by id; an id that is not listed gives an invalid index.
QModelIndex RecordingListModel::indexForID(const QString& id) const
{
    for (std::size_t i = 0; i < recordings_.size(); ++i)
        if (recordings_[i].id == id)
            return index(int(i));
    return {};
}

void RecordingListModel::setSelectedID(const std::optional<QString>& id)
{
    if (id == selectedID_)
        return;
    // The old row is looked up before selectedID_ changes, since the lookup uses the id.
    const QModelIndex before = selectedID_ ? indexForID(*selectedID_) : QModelIndex();
    selectedID_ = id;
    const QModelIndex after = id ? indexForID(*id) : QModelIndex();
    // Either index is invalid when its id is empty or not listed; those are skipped.
    for (const QModelIndex& row : {before, after})
        if (row.isValid())
            emit dataChanged(row, row, {SelectedRole});
}

int RecordingListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(recordings_.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= recordings_.size())
        return {};
    const SidebarRecording& recording = recordings_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return oneLine(ShownText::cut(recording.title)); // measured and elided by the row painter
    case Qt::AccessibleTextRole:
        // A screen reader hears the title followed by the state text, such as "Queued…" or the
        // creation date.
        return oneLine(ShownText::cut(recording.title)) + QStringLiteral(", ") + data(index, StateTextRole).toString();
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("Shift+F10 offers rename, transcribe and delete.");
    case IdRole: return recording.id;
    case StateTextRole:
        // Transcribing takes precedence over queued; a recording in neither state shows its
        // creation date.
        if (recording.isTranscribing)
            return QStringLiteral("Transcribing…");
        if (recording.isQueued)
            return QStringLiteral("Queued…");
        // createdAt is converted to milliseconds since the epoch for QDateTime.
        return RecordingFiles::formatDate(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
            recording.createdAt.time_since_epoch()).count()));
    case DurationTextRole: return RecordingFiles::formatDuration(recording.duration);
    case TranscribingRole: return recording.isTranscribing;
    case QueuedRole: return recording.isQueued;
    case TranscribedRole: return recording.isTranscribed;
    case SelectedRole: return selectedID_ == recording.id;
    default: return {};
    }
}

Qt::ItemFlags RecordingListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || std::size_t(index.row()) >= recordings_.size())
        return Qt::NoItemFlags;
    // A row being transcribed can be neither clicked nor selected.
    if (recordings_[std::size_t(index.row())].isTranscribing)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace talvoro
