#pragma once
// Paints one sidebar row: title with status indicator, then the state text
// (date, "Queued…" or "Transcribing…") and the duration.
#include <QStyledItemDelegate>

namespace talvoro {

class RecordingRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The spinner of a running transcription turns with this angle.
    void setSpinnerAngle(int degrees) { spinnerAngle_ = degrees; }
    // Where the status indicator of a row lies.
    QRectF indicatorRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    int spinnerAngle_ = 0;
};

} // namespace talvoro
