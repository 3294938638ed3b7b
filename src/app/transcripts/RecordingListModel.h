#pragma once
// The sidebar's rows: the recordings that match the search, each with what
// its status indicator and detail line show.
#include <QAbstractListModel>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace talvoro {

struct SidebarRecording {
    QString id;
    QString title;
    std::chrono::system_clock::time_point createdAt{};
    std::optional<double> duration; // absent until measured
    bool isTranscribing = false;
    bool isQueued = false;
    bool isTranscribed = false;
    friend bool operator==(const SidebarRecording&, const SidebarRecording&) = default;
};

class RecordingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StateTextRole,
        DurationTextRole,
        TranscribingRole,
        QueuedRole,
        TranscribedRole,
        // The selected recording's row, also while it takes no clicks (the
        // view's own selection leaves such a row out).
        SelectedRole,
    };

    explicit RecordingListModel(QObject* parent = nullptr);

    // Same ids in the same order: rows are updated in place, so the current
    // row and the hover stay; otherwise the model resets.
    void setRecordings(std::vector<SidebarRecording> recordings);
    const std::vector<SidebarRecording>& recordings() const { return recordings_; }
    QModelIndex indexForID(const QString& id) const;
    void setSelectedID(const std::optional<QString>& id);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The row of the recording being transcribed cannot be chosen.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<SidebarRecording> recordings_;
    std::optional<QString> selectedID_;
};

} // namespace talvoro
