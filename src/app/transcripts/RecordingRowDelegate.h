#pragma once
// Paints one sidebar row: title with status indicator, then the state text
// (date, "Queued…" or "Transcribing…") and the duration.
#include <QFont>
#include <QStyledItemDelegate>

#include <memory>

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
    struct Sizes;
    const Sizes& sizes() const;

    int spinnerAngle_ = 0;
    mutable std::shared_ptr<const Sizes> sizes_;
    mutable QFont sizesFont_; // the application font the sizes were measured for
};

} // namespace talvoro
