#pragma once
// The scrolling list of transcript segments: rows painted by
// SegmentRowDelegate, fields opened in place, a context menu that asks for a
// split or a cut at a segment, and scrolling that follows playback.
#include "app/transcripts/SegmentRowDelegate.h"
#include "app/transcripts/TranscriptViewTexts.h"

#include <QListView>
#include <QPointer>

class QPropertyAnimation;

namespace talvoro {

class SegmentListModel;

class SegmentListView : public QListView {
    Q_OBJECT
public:
    explicit SegmentListView(SegmentListModel* model, QWidget* parent = nullptr);

    SegmentListModel* segmentModel() const { return model_; }
    SegmentRowDelegate* rowDelegate() const { return delegate_; }

    // Opens the name or the text field of a row, filled with its current
    // value, and gives it the keyboard focus.
    void openField(const QModelIndex& index, SegmentRowDelegate::EditMode mode);
    // Centres the row with this id, animated over 0.2 seconds.
    void centreOnID(int id);

signals:
    void playRequested(double start);
    void splitRequested(TranscriptViewTexts::SplitKind kind, double start);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void finishField(const QPersistentModelIndex& index, bool commit);

    SegmentListModel* model_;
    SegmentRowDelegate* delegate_;
    QPointer<QPropertyAnimation> scrollAnimation_;
};

} // namespace talvoro
