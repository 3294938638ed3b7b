/*
 * Mirrors the view model's recordings as list items, with the title on the first line and the date
 * on the second, and the recording id stored as user-role data. Selection flows both ways: picking
 * an item writes its id into the model, and a change in the model moves the current row. Signals
 * are blocked while the list is rebuilt or reselected, so these updates are never written back to
 * the model.
 */
#include "app/shell/RecordingListView.h"

#include "app/shell/RecordingFiles.h"
#include "app/transcripts/TranscriptViewModel.h"

namespace talvoro {

RecordingListView::RecordingListView(TranscriptViewModel& transcripts, QWidget* parent)
    : QListWidget(parent), transcripts_(transcripts)
{
    setObjectName(QStringLiteral("recordingList"));
    setAccessibleName(tr("Recordings"));
    connect(&transcripts_, &TranscriptViewModel::recordingsChanged, this, &RecordingListView::reload);
    connect(&transcripts_, &TranscriptViewModel::selectedRecordingIDChanged, this, &RecordingListView::showSelection);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // A null item, for example after clear, leaves the model's selection untouched.
        if (item) transcripts_.setSelectedRecordingID(item->data(Qt::UserRole).toString());
    });
    reload();
}

void RecordingListView::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    // Each time the list is shown, the model is asked to refresh its recordings.
    transcripts_.refreshRecordings();
}

void RecordingListView::reload()
{
    // clear and addItem would otherwise emit currentItemChanged and overwrite the model's
    // selection.
    const QSignalBlocker block(this);
    clear();
    for (const auto& recording : transcripts_.recordings()) {
        const auto& manifest = recording.manifest;
        const QDateTime created = QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(manifest.createdAt.time_since_epoch()).count());
        auto* item = new QListWidgetItem(QString::fromStdString(manifest.title) + QStringLiteral("\n") +
                                         RecordingFiles::formatDate(created));
        item->setData(Qt::UserRole, QString::fromStdString(manifest.id));
        addItem(item);
    }
    // After a rebuild there is no current row, so the model's selection is applied again.
    showSelection();
}

void RecordingListView::showSelection()
{
    const QSignalBlocker block(this);
    const auto& selected = transcripts_.selectedRecordingID();
    for (int row = 0; row < count(); ++row)
        if (selected && item(row)->data(Qt::UserRole).toString() == *selected) setCurrentRow(row);
}

} // namespace talvoro
