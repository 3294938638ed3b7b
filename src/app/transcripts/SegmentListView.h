#pragma once
// The scrolling list of transcript segments: rows painted by
// SegmentRowDelegate, fields opened in place, a context menu that asks for a
// split or a cut at a segment, scrolling that follows playback, and text
// selected with the mouse inside one row and copied with the copy shortcut.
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
    // Lays the rows out again, keeping the row being typed into (else the
    // topmost row on screen) where it is.
    void doItemsLayout() override;
    // The part of a segment's text selected with the mouse; empty when
    // nothing is selected.
    QString selectedText() const;

signals:
    void playRequested(double start);
    void splitRequested(TranscriptViewTexts::SplitKind kind, double start);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void finishField(const QPersistentModelIndex& index, bool commit);
    // The row whose place on screen a new layout keeps.
    QModelIndex anchorRow() const;
    void setTextSelection(std::optional<SegmentTextSelection> selection);
    // Whether the point is on a row's painted (selectable) text.
    bool isOnText(const QModelIndex& index, const QPointF& point) const;

    SegmentListModel* model_;
    SegmentRowDelegate* delegate_;
    QPointer<QPropertyAnimation> scrollAnimation_;
    bool selectingText_ = false; // a left press on a text is being dragged
};

} // namespace talvoro
