#pragma once
// The left pane of the Transcripts tab: search field, the recordings that
// match, the transcription queue while it works, and the import drop zone.
// Files dropped anywhere on the pane are imported, the search field
// included (it never takes a dropped file as text).
#include "app/common/ElidingLabel.h"
#include "app/transcripts/RecordingListModel.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QTimer;

namespace talvoro {

class WrappingLabel;

class RecordingRowDelegate;

class RecordingSidebar : public QWidget {
    Q_OBJECT
public:
    explicit RecordingSidebar(QWidget* parent = nullptr);

    // filtered: the rows that match the search; libraryEmpty: there are no
    // recordings at all ("No recordings" is shown only then).
    void setRecordings(std::vector<SidebarRecording> filtered, bool libraryEmpty,
                       const std::optional<QString>& selectedID);
    void setSearchText(const QString& text);

    struct QueueState {
        bool isActive = false;                  // a run is active or anything waits
        std::optional<QString> runningTitle;    // the recording being transcribed
        QString phaseDescription;
        std::optional<double> downloadFraction; // a determinate bar while present
        int queuedCount = 0;
    };
    void setQueue(const QueueState& state);

    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    RecordingListModel* listModel() const { return model_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* queuePanel() const { return queuePanel_; }
    QLabel* queueTitleLabel() const { return queueTitle_; }
    QLabel* queueCountLabel() const { return queueCount_; }
    QProgressBar* queueProgress() const { return queueProgress_; }
    QPushButton* dropZone() const { return dropZone_; }
    // The context menu a row offers (built afresh from the row's state).
    QMenu* contextMenuFor(const QModelIndex& index);

signals:
    void searchTextEdited(const QString& text);
    void selectRequested(const QString& id);
    void renameRequested(const QString& id);
    void transcribeRequested(const QString& id);
    void deleteTranscriptRequested(const QString& id);
    void deleteRecordingRequested(const QString& id);
    void cancelAllRequested();
    void importRequested();
    void filesDropped(const QList<QUrl>& urls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* search_;
    QListView* list_;
    RecordingListModel* model_;
    RecordingRowDelegate* delegate_;
    QLabel* empty_;
    QWidget* queuePanel_;
    ElidingLabel* queueTitle_;
    QWidget* queueStatus_;
    QProgressBar* queueProgress_;
    WrappingLabel* queuePhase_;
    QLabel* queueCount_;
    QPushButton* dropZone_;
    QTimer* spinner_;
    int spinnerAngle_ = 0;
    bool applying_ = false;
};

} // namespace talvoro
