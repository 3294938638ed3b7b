#pragma once
// The detail area of a recording with a transcript: header with actions, the
// model's error or status line, the segment list that follows playback, the
// player bar and the export bar. It shows what it is given; every action
// leaves through the signals of its parts.
#include "app/common/WrappingLabel.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace talvoro {

class DetailHeader;
class ExportBar;
class PlayerBar;
class SegmentListModel;
class SegmentListView;

class TranscriptPane : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptPane(QWidget* parent = nullptr);

    void setMessages(const std::optional<QString>& errorMessage, const std::optional<QString>& statusMessage);
    // Highlights the current row; while playing, a change of the current row
    // centres it. The first value after forgetCurrentSegment() only
    // highlights, so a newly shown transcript does not jump.
    void setCurrentSegment(std::optional<int> id, bool isPlaying);
    void forgetCurrentSegment();

    DetailHeader* header() const { return header_; }
    SegmentListModel* segmentModel() const { return segments_; }
    SegmentListView* segmentList() const { return list_; }
    PlayerBar* playerBar() const { return player_; }
    ExportBar* exportBar() const { return export_; }
    WrappingLabel* errorLabel() const { return error_; }
    WrappingLabel* statusLabel() const { return status_; }

private:
    DetailHeader* header_;
    WrappingLabel* error_;
    QWidget* statusLine_;
    WrappingLabel* status_;
    SegmentListModel* segments_;
    SegmentListView* list_;
    PlayerBar* player_;
    ExportBar* export_;
    bool knowsCurrent_ = false;
    std::optional<int> current_;
};

} // namespace talvoro
