#pragma once
// Paints one transcript segment (avatar, speaker name, play button, start
// time, text) and edits it in place: a click on the name opens a name field,
// a double click on the text opens a text field. Return hands the value on,
// Escape discards it, and moving the focus away leaves the field open. The
// painted text shows a mouse selection the view hands it.
#include "app/transcripts/SegmentTextSelection.h"

#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>
#include <optional>

class QAbstractItemView;
class QTextLayout;

namespace talvoro {

class SegmentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class EditMode { name, text };

    // Rows are laid out against the view's viewport width.
    explicit SegmentRowDelegate(QAbstractItemView* view);

    // The row's fonts and lengths at one size of the application font.
    struct Metrics {
        explicit Metrics(const QFont& applicationFont);
        QFont base; // the application font they were made for
        QFont nameFont, textFont, smallFont, timeFont, avatarFont;
        QFontMetricsF nameMetrics, smallMetrics, timeMetrics;
        double horizontalInset, maxRowWidth, minRowWidth, rowGap, rowPadding, avatarSize, columnGap, lineGap,
            extraLineSpacing, itemGap, playSize, nameFieldWidth, firstLineHeight, minTextFieldHeight, oneLine;
    };
    const Metrics& metrics() const;

    struct Layout {
        QRectF row;    // the highlighted rounded rectangle
        QRectF avatar;
        QRectF name;   // the clickable name, or where the name field goes
        QRectF hint;   // the rename hint, while the name field is open
        QRectF play;
        QRectF time;
        QRectF text;   // the text, or where the text field goes
    };
    Layout layout(const QRect& itemRect, const QModelIndex& index) const;
    // The position in the row's shown text nearest to the point: above the
    // text is its start, below it its end.
    int textPositionAt(const QRect& itemRect, const QModelIndex& index, const QPointF& point) const;

    const std::optional<SegmentTextSelection>& textSelection() const { return selection_; }
    void setTextSelection(std::optional<SegmentTextSelection> selection) { selection_ = selection; }

    // Which field the next editor opened for the row with this id shows.
    void setEditMode(int id, EditMode mode) { pendingModes_[id] = mode; }
    bool isEditing(int id) const { return openModes_.contains(id); }
    std::optional<EditMode> openMode(int id) const;
    // The row an open field edits; invalid for any other widget.
    QModelIndex editedIndex(QWidget* editor) const { return editorIndex_.value(editor); }
    bool hasOpenFields() const { return !editorIndex_.isEmpty(); }

    // Whether the heights of `rows` rows have all been asked for at the
    // list's current width: laying all rows out again then costs a lookup
    // per row (a row whose text changed since is measured once more).
    bool hasMeasuredRows(int rows) const;
    // The list holds other rows now; their heights are unknown.
    void forgetMeasuredRows() { measuredRows_.clear(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void renameClicked(const QModelIndex& index);
    void textDoubleClicked(const QModelIndex& index);
    void playClicked(double start);
    // Return (commit true) or Escape (commit false) in an open field.
    void editingFinished(const QPersistentModelIndex& index, bool commit);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int contentWidth() const;
    double textHeight(const QString& text, double width) const;
    const QTextLayout& textLayout(int id, const QString& text, double width) const;

    // What a left press landed on: a click acts only when its release lands
    // on the same thing, so a drag from the text never renames or plays.
    enum class Target { none, name, play, text };
    Target targetAt(const Layout& geometry, const QPointF& at, int id) const;

    QAbstractItemView* view_;
    mutable std::shared_ptr<const Metrics> metrics_;
    std::optional<SegmentTextSelection> selection_;
    Target pressed_ = Target::none;
    QHash<int, EditMode> pendingModes_;
    mutable QHash<int, EditMode> openModes_;
    mutable QHash<QWidget*, QPersistentModelIndex> editorIndex_;
    // Text heights by row id, valid for the width and text they were made
    // for; a thousand rows are measured once, not on every layout pass.
    struct CachedHeight {
        QString text;
        double width = 0;
        double height = 0;
    };
    mutable QHash<int, CachedHeight> heights_;
    // Ids of the rows whose height was asked for at measuredWidth_.
    mutable QSet<int> measuredRows_;
    mutable int measuredWidth_ = -1;
    // The open text fields' heights last reported, by row id: the rows are
    // laid out again only when a field's height changes.
    mutable QHash<int, double> fieldHeights_;
    struct CachedLayout {
        QString text;
        double width = 0;
        std::unique_ptr<QTextLayout> layout;
    };
    // Enough for a few screens of rows.
    mutable QCache<int, CachedLayout> layouts_{200};
};

} // namespace talvoro
