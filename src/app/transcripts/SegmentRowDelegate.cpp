/*
 * Paints each transcript segment row and edits its name or text in place, with every measurement
 * taken from one Metrics built for the current application font. layout() turns an item rectangle
 * into the row's boxes, and paint, the hit tests, the tooltips and the editor placement all call
 * it, so clicks land where things are drawn. sizeHint caches text heights by row id and records
 * which ids were measured at which viewport width, which hasMeasuredRows reads. createEditor
 * records the open mode and the editor's index, and destroyEditor drops them; each emits
 * sizeHintChanged so the row is laid out again. eventFilter turns Return and Escape in a field
 * into commitData and editingFinished.
 */
#include "app/transcripts/SegmentRowDelegate.h"

#include "app/common/CountText.h"
#include "app/common/RecordingFiles.h"
#include "app/common/TextSize.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/ShownText.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>
#include <utility>

namespace talvoro {

namespace {

namespace Style = TranscriptStyle;

// Lays the text out in lines of the width with the extra line spacing; a
// line break of the text starts a new line.
std::unique_ptr<QTextLayout> makeTextLayout(const SegmentRowDelegate::Metrics& metrics, const QString& text,
                                            double width, double* height)
{
    // The line-break conversion keeps the text's length, so cursor positions taken from this
    // layout are positions in the shown text that selections use.
    auto layout = std::make_unique<QTextLayout>(ShownText::withLayoutLineBreaks(text), metrics.textFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    bool first = true;
    // Lines are made until the text runs out; the extra spacing goes only between lines, never
    // above the first.
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        if (!first)
            y += metrics.extraLineSpacing;
        first = false;
        // Kept at least 1 so a collapsed text column still gives each line a positive width.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    *height = std::max(y, metrics.oneLine);
    return layout;
}

QString renameHint(const QModelIndex& index)
{
    // The key is cut before it reaches the hint, so a very long speaker key cannot make a huge
    // string to measure and elide.
    const QString key = ShownText::cut(index.data(SegmentListModel::SpeakerKeyRole).toString());
    // The count comes from SegmentCountRole and is worded by countText with both the singular and
    // plural forms passed in.
    return QStringLiteral("↵ renames “") + key + QStringLiteral("” in all ") +
           countText(index.data(SegmentListModel::SegmentCountRole).toInt(), QStringLiteral("segment"),
                     QStringLiteral("segments"));
}

} // namespace

SegmentRowDelegate::Metrics::Metrics(const QFont& applicationFont)
    : base(applicationFont), nameFont(Style::font(13, QFont::DemiBold)), textFont(Style::font(13)),
      smallFont(Style::font(11)), timeFont(Style::monospacedFont(11)), avatarFont(Style::font(12, QFont::DemiBold)),
      nameMetrics(nameFont), smallMetrics(smallFont), timeMetrics(timeFont)
{
    // Every length is a design size times the text scale; at a scale of 1.5 the avatar is 27 × 1.5
    // = 40.5.
    const double unit = TextSize::scale();
    horizontalInset = 26 * unit;
    maxRowWidth = 720 * unit;
    minRowWidth = 120 * unit;
    rowGap = 10 * unit;
    rowPadding = 6 * unit;
    avatarSize = 27 * unit;
    columnGap = 11 * unit;
    lineGap = 2 * unit;
    extraLineSpacing = 3 * unit;
    itemGap = 8 * unit;
    playSize = 16 * unit;
    nameFieldWidth = 140 * unit;
    // The name and the time on one line, each whole at any font.
    firstLineHeight = std::max({20 * unit, std::ceil(nameMetrics.height()), std::ceil(timeMetrics.height())});
    minTextFieldHeight = 56 * unit;
    // The height of one text line, used by makeTextLayout as the least height any text reports.
    oneLine = QFontMetricsF(textFont).height();
}

SegmentRowDelegate::SegmentRowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

const SegmentRowDelegate::Metrics& SegmentRowDelegate::metrics() const
{
    // Made once per size of the application font: building fonts for every
    // painted row shows in the frame time. Measured heights and shaped lines
    // belong to the font they were made with.
    const QFont base = QApplication::font();
    // The whole QFont is compared, so a change of family or size rebuilds Metrics; both caches
    // hold measurements and shaped lines of the old fonts and must go with them.
    if (!metrics_ || metrics_->base != base) {
        metrics_ = std::make_shared<const Metrics>(base);
        heights_.clear();
        layouts_.clear();
    }
    return *metrics_;
}

std::optional<SegmentRowDelegate::EditMode> SegmentRowDelegate::openMode(int id) const
{
    const auto found = openModes_.constFind(id);
    if (found == openModes_.constEnd())
        return std::nullopt;
    return *found;
}

int SegmentRowDelegate::contentWidth() const
{
    // The viewport's width, not an option rectangle, so sizeHint and hasMeasuredRows agree even
    // when the option they get carries no rectangle.
    return view_->viewport()->width();
}

bool SegmentRowDelegate::hasMeasuredRows(int rows) const
{
    // A different width makes every recorded height stale. Ids are counted, not checked against
    // the model, so callers clear the set with forgetMeasuredRows when the list holds other rows.
    return measuredWidth_ == contentWidth() && measuredRows_.size() >= rows;
}

double SegmentRowDelegate::textHeight(const QString& text, double width) const
{
    double height = 0;
    // Only the height is kept; the shaped layout is dropped at once, unlike textLayout's cached
    // one.
    makeTextLayout(metrics(), text, width, &height);
    return height;
}

const QTextLayout& SegmentRowDelegate::textLayout(int id, const QString& text, double width) const
{
    // Shaping is the dearest part of painting a row; rows that stay on
    // screen while the list scrolls are shaped once.
    const Metrics& sizes = metrics();
    // A cached entry counts only for the same width and the same text; a miss or a changed text
    // shapes again under the same id.
    if (CachedLayout* cached = layouts_.object(id); cached && cached->width == width && cached->text == text)
        return *cached->layout;
    // QCache owns each inserted entry and deletes the least recently used ones once more than 200
    // are held.
    auto* entry = new CachedLayout;
    entry->text = text;
    entry->width = width;
    double height = 0;
    entry->layout = makeTextLayout(sizes, text, width, &height);
    layouts_.insert(id, entry);
    return *entry->layout;
}

SegmentRowDelegate::Layout SegmentRowDelegate::layout(const QRect& itemRect, const QModelIndex& index) const
{
    const Metrics& m = metrics();
    Layout result;
    // The row width is the item width less both insets, capped and floored: at scale 1 a 1000-wide
    // item gives 948, capped to 720, and a 100-wide item gives 48, raised to 120.
    const double width =
        std::max(m.minRowWidth, std::min(double(itemRect.width()) - 2 * m.horizontalInset, m.maxRowWidth));
    // rowGap is left empty below each row as the space between rows; sizeHint adds it to the
    // height.
    result.row = QRectF(itemRect.left() + m.horizontalInset, itemRect.top(), width, itemRect.height() - m.rowGap);
    const QRectF content = result.row.adjusted(m.rowPadding, m.rowPadding, -m.rowPadding, -m.rowPadding);
    result.avatar = QRectF(content.left(), content.top(), m.avatarSize, m.avatarSize);
    const double left = result.avatar.right() + m.columnGap;
    const double right = content.right();

    const QString time = RecordingFiles::formatDuration(index.data(SegmentListModel::StartRole).toDouble());
    // One unit of slack over the measured advance of the formatted start time.
    const double timeWidth = m.timeMetrics.horizontalAdvance(time) + 1;
    result.time = QRectF(right - timeWidth, content.top(), timeWidth, m.firstLineHeight);
    // The play button sits left of the time, one item gap away, centred on the first line's
    // height.
    result.play = QRectF(result.time.left() - m.itemGap - m.playSize,
                         content.top() + (m.firstLineHeight - m.playSize) / 2, m.playSize, m.playSize);

    const int id = index.data(SegmentListModel::IdRole).toInt();
    const std::optional<EditMode> mode = openMode(id);
    // With the name field open the name box takes the field's fixed width; otherwise the name's
    // measured advance plus 2, never under 12.
    const double nameWidth = mode == EditMode::name
                                 ? m.nameFieldWidth
                                 : std::max(12.0, m.nameMetrics.horizontalAdvance(
                                                      index.data(SegmentListModel::DisplayNameRole).toString()) + 2);
    // The name is cut where the play button's gap starts, but never below 12 wide.
    result.name = QRectF(left, content.top(),
                         std::min(nameWidth, std::max(12.0, result.play.left() - m.itemGap - left)), m.firstLineHeight);
    // The hint fills the space between the open name field and the play button; with no room its
    // width is 0 and paint leaves it out.
    if (mode == EditMode::name)
        result.hint = QRectF(result.name.right() + m.itemGap, content.top(),
                             std::max(0.0, result.play.left() - m.itemGap - result.name.right() - m.itemGap),
                             m.firstLineHeight);
    const double textTop = content.top() + m.firstLineHeight + m.lineGap;
    // The text spans from after the avatar column to the content's right edge, under the first
    // line; both sizes are kept at least 1 for tiny rows.
    result.text = QRectF(left, textTop, std::max(1.0, right - left), std::max(1.0, content.bottom() - textTop));
    return result;
}

int SegmentRowDelegate::textPositionAt(const QRect& itemRect, const QModelIndex& index, const QPointF& point) const
{
    // The same geometry and cached layout as paint, so the position returned is under the glyph
    // the user sees.
    const Layout geometry = layout(itemRect, index);
    const QString text = index.data(SegmentListModel::ShownTextRole).toString();
    const QTextLayout& lines =
        textLayout(index.data(SegmentListModel::IdRole).toInt(), text, geometry.text.width());
    const QPointF at = point - geometry.text.topLeft();
    if (at.y() < 0)
        return 0;
    for (int i = 0; i < lines.lineCount(); ++i) {
        const QTextLine line = lines.lineAt(i);
        // The gap between two lines belongs half to each.
        if (at.y() < line.y() + line.height() + metrics().extraLineSpacing / 2)
            return line.xToCursor(at.x());
    }
    // A point below the last line maps to the end of the shown text.
    return int(text.size());
}

void SegmentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Metrics& m = metrics();
    const Layout geometry = layout(option.rect, index);
    const QColor colour = index.data(SegmentListModel::ColourRole).value<QColor>();
    const bool isCurrent = index.data(SegmentListModel::IsCurrentRole).toBool();
    const QPalette& palette = option.palette;
    const int id = index.data(SegmentListModel::IdRole).toInt();
    const std::optional<EditMode> mode = openMode(id);

    // Saved because the clip, fonts, pens and brushes set below must not reach the next row the
    // view paints.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (isCurrent) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Style::withOpacity(colour, 0.08));
        painter->drawRoundedRect(geometry.row, 8, 8);
    }
    // The focus ring shows only while the view itself has focus, not merely the current item.
    if (option.state & QStyle::State_HasFocus && view_->hasFocus()) {
        painter->setPen(QPen(Style::withOpacity(Style::indigo(), 0.5), 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(geometry.row.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

    painter->setPen(Qt::NoPen);
    painter->setBrush(Style::withOpacity(colour, 0.15));
    painter->drawEllipse(geometry.avatar);
    const QString displayName = index.data(SegmentListModel::DisplayNameRole).toString();
    if (!displayName.isEmpty()) {
        painter->setFont(m.avatarFont);
        painter->setPen(colour);
        // The first character as the user sees it, surrogate pairs kept whole.
        const int length = displayName.at(0).isHighSurrogate() && displayName.size() > 1 ? 2 : 1;
        painter->drawText(geometry.avatar, Qt::AlignCenter, displayName.left(length).toUpper());
    }

    // While the name field is open the name is not painted under it; the rename hint is painted
    // beside the field instead.
    if (mode != EditMode::name) {
        painter->setFont(m.nameFont);
        painter->setPen(colour);
        const QString elided = m.nameMetrics.elidedText(displayName, Qt::ElideRight, geometry.name.width());
        painter->drawText(geometry.name, Qt::AlignLeft | Qt::AlignVCenter, elided);
    } else if (geometry.hint.width() > 0) {
        painter->setFont(m.smallFont);
        painter->setPen(Style::secondary(palette));
        const QString hint = m.smallMetrics.elidedText(renameHint(index), Qt::ElideRight, geometry.hint.width());
        painter->drawText(geometry.hint, Qt::AlignLeft | Qt::AlignVCenter, hint);
    }

    // The play glyph takes the speaker's colour on the current row and the secondary colour
    // elsewhere.
    Style::paintGlyph(*painter, Style::Glyph::playCircle, geometry.play,
                      isCurrent ? colour : Style::secondary(palette));
    painter->setFont(m.timeFont);
    painter->setPen(Style::tertiary(palette));
    painter->drawText(geometry.time, Qt::AlignRight | Qt::AlignVCenter,
                      RecordingFiles::formatDuration(index.data(SegmentListModel::StartRole).toDouble()));

    // While the text field is open its editor covers the text, so nothing is painted there.
    if (mode != EditMode::text) {
        painter->setPen(palette.color(QPalette::WindowText));
        // Clipped one unit wider than the text box so the text cannot spill onto the neighbouring
        // rows.
        painter->setClipRect(geometry.text.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
        QList<QTextLayout::FormatRange> selected;
        // The selection is drawn only in its own row; its from and to are positions in the shown
        // text, which the layout holds at the same length.
        if (selection_ && selection_->id == id && !selection_->isEmpty()) {
            // Inactive highlight colours while the view has lost focus, as text widgets do.
            const QPalette::ColorGroup group = view_->hasFocus() ? QPalette::Active : QPalette::Inactive;
            QTextLayout::FormatRange range;
            range.start = selection_->from();
            range.length = selection_->to() - selection_->from();
            range.format.setBackground(palette.color(group, QPalette::Highlight));
            range.format.setForeground(palette.color(group, QPalette::HighlightedText));
            selected.append(range);
        }
        // The layout comes from the shared cache, so a row that stays on screen is shaped once
        // across repaints.
        textLayout(id, index.data(SegmentListModel::ShownTextRole).toString(), geometry.text.width())
            .draw(painter, geometry.text.topLeft(), selected);
    }
    painter->restore();
}

QSize SegmentRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const Metrics& m = metrics();
    const double avatarSize = m.avatarSize, firstLineHeight = m.firstLineHeight, lineGap = m.lineGap,
                 rowPadding = m.rowPadding, rowGap = m.rowGap;
    const double viewWidth = contentWidth();
    const double rowWidth = std::max(m.minRowWidth, std::min(viewWidth - 2 * m.horizontalInset, m.maxRowWidth));
    // The same text width layout() gives: the row width less both paddings, the avatar and the
    // column gap.
    const double textWidth = std::max(1.0, rowWidth - 2 * rowPadding - avatarSize - m.columnGap);
    const int id = index.data(SegmentListModel::IdRole).toInt();
    const QString text = index.data(SegmentListModel::ShownTextRole).toString();

    double height = 0;
    auto cached = heights_.find(id);
    // A height is reused only while the row's width and shown text are unchanged, so an edited row
    // is measured again.
    if (cached != heights_.end() && cached->width == textWidth && cached->text == text) {
        height = cached->height;
    } else {
        height = textHeight(text, textWidth);
        heights_.insert(id, CachedHeight{text, textWidth, height});
    }
    // With the text field open the row's height follows the draft in the field, not the stored
    // text.
    if (openMode(id) == EditMode::text) {
        // The field grows downwards with what is typed.
        QString draft = text;
        // editorIndex_ is keyed by widget, so the field for this row is found by walking the open
        // editors.
        for (auto it = editorIndex_.constBegin(); it != editorIndex_.constEnd(); ++it)
            if (it.value() == index)
                if (auto* field = qobject_cast<QPlainTextEdit*>(it.key()))
                    draft = ShownText::cut(field->toPlainText(), SegmentListModel::shownTextLimit);
        // The draft is measured 12 narrower with 14 added, and the field never gets shorter than
        // minTextFieldHeight.
        height = std::max(m.minTextFieldHeight, textHeight(draft, textWidth - 12) + 14);
    }
    // A new viewport width clears the measured set, since every height recorded at the old width
    // is stale.
    if (int(viewWidth) != measuredWidth_) {
        measuredWidth_ = int(viewWidth);
        measuredRows_.clear();
    }
    measuredRows_.insert(id);
    // At scale 1, with a 20 first line and an 18 text, the content is 20 + 2 + 18 = 40, and the
    // row is ceil(40 + 12 + 10) = 62 high.
    const double content = std::max(avatarSize, firstLineHeight + lineGap + height);
    return QSize(int(viewWidth), int(std::ceil(content + 2 * rowPadding + rowGap)));
}

QWidget* SegmentRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const
{
    const int id = index.data(SegmentListModel::IdRole).toInt();
    // A row with no mode set through setEditMode opens the text field; the pending entry stays, so
    // later fields of that row open the same way.
    const EditMode mode = pendingModes_.value(id, EditMode::text);
    // Recorded before sizeHintChanged below, so the new size and layout already see the field as
    // open.
    openModes_[id] = mode;
    QWidget* editor = nullptr;
    if (mode == EditMode::name) {
        auto* field = new QLineEdit(parent);
        field->setPlaceholderText(QStringLiteral("Name"));
        field->setFont(metrics().nameFont);
        field->setAccessibleName(QStringLiteral("Speaker name"));
        editor = field;
    } else {
        auto* field = new QPlainTextEdit(parent);
        field->setPlaceholderText(QStringLiteral("Text"));
        field->setFont(metrics().textFont);
        field->setAccessibleName(QStringLiteral("Segment text"));
        field->setTabChangesFocus(true);
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A persistent index keeps pointing at the row if rows move while the field is open, and
        // turns invalid if the row is removed.
        const QPersistentModelIndex persistent(index);
        connect(field, &QPlainTextEdit::textChanged, this, [this, persistent] {
            if (!persistent.isValid())
                return;
            // Most keys leave the field as tall as it was; only a new line
            // (or one less) needs the rows laid out again.
            const int height = sizeHint(QStyleOptionViewItem(), persistent).height();
            const int id = persistent.data(SegmentListModel::IdRole).toInt();
            // The -1 default makes the first change always report a height.
            if (fieldHeights_.value(id, -1) == height)
                return;
            fieldHeights_.insert(id, height);
            // createEditor is const, but emitting a signal needs a non-const object.
            emit const_cast<SegmentRowDelegate*>(this)->sizeHintChanged(persistent);
        });
        editor = field;
    }
    // Marks the field as not yet filled, which setEditorData reads.
    editor->setProperty("talvoroFilled", false);
    editorIndex_.insert(editor, QPersistentModelIndex(index));
    // The row grows or shows the hint while the field is open.
    emit const_cast<SegmentRowDelegate*>(this)->sizeHintChanged(index);
    return editor;
}

void SegmentRowDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // take removes the entry, so hasOpenFields turns false once the last field closes; if the
    // row's persistent index went invalid, the index given is used instead.
    const QPersistentModelIndex persistent = editorIndex_.take(editor);
    const QModelIndex target = persistent.isValid() ? QModelIndex(persistent) : index;
    if (target.isValid()) {
        // Both entries are removed before the signal, so the new size hint sees the row as closed
        // and it shrinks back.
        openModes_.remove(target.data(SegmentListModel::IdRole).toInt());
        fieldHeights_.remove(target.data(SegmentListModel::IdRole).toInt());
        emit const_cast<SegmentRowDelegate*>(this)->sizeHintChanged(target);
    }
    // The base class deletes the editor widget.
    QStyledItemDelegate::destroyEditor(editor, index);
}

void SegmentRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The name field's hint is painted beside it; a screen reader hears it
    // with the field, kept to the current count.
    if (qobject_cast<QLineEdit*>(editor))
        editor->setAccessibleDescription(renameHint(index));
    // Filled once when the field opens, from the current value; later
    // updates of the transcript must not overwrite what is being typed.
    if (editor->property("talvoroFilled").toBool())
        return;
    editor->setProperty("talvoroFilled", true);
    if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        field->setText(index.data(SegmentListModel::DisplayNameRole).toString());
        // The whole name is selected, so typing replaces it.
        field->selectAll();
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
        // The field gets the full text from TextRole, not the possibly cut ShownTextRole.
        text->setPlainText(index.data(SegmentListModel::TextRole).toString());
        text->moveCursor(QTextCursor::End);
    }
}

void SegmentRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // The name field writes DisplayNameRole and the text field writes TextRole; any other editor
    // writes nothing.
    if (auto* field = qobject_cast<QLineEdit*>(editor))
        model->setData(index, field->text(), SegmentListModel::DisplayNameRole);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(editor))
        model->setData(index, text->toPlainText(), SegmentListModel::TextRole);
}

void SegmentRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const
{
    const Layout geometry = layout(option.rect, index);
    // Fields are placed 2 units taller above and below the painted box; the text field also starts
    // 4 units further left.
    if (qobject_cast<QLineEdit*>(editor))
        editor->setGeometry(geometry.name.adjusted(0, -2, 0, 2).toAlignedRect());
    else
        editor->setGeometry(geometry.text.adjusted(-4, -2, 0, 0).toAlignedRect());
}

SegmentRowDelegate::Target SegmentRowDelegate::targetAt(const Layout& geometry, const QPointF& at, int id) const
{
    // The play button is hit-tested 3 units larger on each side and first, so it wins where its
    // area meets the name.
    if (geometry.play.adjusted(-3, -3, 3, 3).contains(at))
        return Target::play;
    // An open field's own area is no target, so clicks there are left to the field.
    if (geometry.name.contains(at) && openMode(id) != EditMode::name)
        return Target::name;
    if (geometry.text.contains(at) && openMode(id) != EditMode::text)
        return Target::text;
    return Target::none;
}

bool SegmentRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    const QEvent::Type type = event->type();
    // Only left-button presses, releases and double clicks are handled; any other event is left to
    // the view.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const int id = index.data(SegmentListModel::IdRole).toInt();
    const Target target = targetAt(layout(option.rect, index), mouse->position(), id);
    switch (type) {
    case QEvent::MouseButtonPress:
        // The press is not consumed, so the view still handles it.
        pressed_ = target;
        return false;
    case QEvent::MouseButtonRelease: {
        // Each release clears the pressed target, so a later release can never match a stale
        // press.
        const Target pressed = std::exchange(pressed_, Target::none);
        if (target != pressed)
            return false;
        if (target == Target::play) {
            emit playClicked(index.data(SegmentListModel::StartRole).toDouble());
            return true;
        }
        if (target == Target::name) {
            emit renameClicked(index);
            return true;
        }
        return false;
    }
    // Only double clicks reach here, and only a double click on the text asks for the text field.
    default:
        if (target == Target::text) {
            emit textDoubleClicked(index);
            return true;
        }
        return false;
    }
}

bool SegmentRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    // Other help events and invalid rows go to the base class's handling.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Layout geometry = layout(option.rect, index);
    QString tip;
    // The same areas and padding as targetAt, but without checking for an open field.
    if (geometry.play.adjusted(-3, -3, 3, 3).contains(event->pos()))
        tip = QStringLiteral("Play from here");
    else if (geometry.name.contains(event->pos()))
        tip = QStringLiteral("Click to rename this speaker everywhere");
    else if (geometry.text.contains(event->pos()))
        tip = QStringLiteral("Double-click to edit this segment's text");
    // Returning true after hiding keeps a stale tooltip from staying up over an empty part of the
    // row.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

bool SegmentRowDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    // Only widgets this delegate opened are filtered here; any other object goes to the base
    // class.
    if (!editor || !editorIndex_.contains(editor))
        return QStyledItemDelegate::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Escape finishes editing without commitData, so the model keeps its value.
            emit editingFinished(editorIndex_.value(editor), false);
            return true;
        }
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Shift+Return breaks a line inside a segment's text.
        if (isReturn && !(qobject_cast<QPlainTextEdit*>(editor) && (key->modifiers() & Qt::ShiftModifier))) {
            emit commitData(editor);
            emit editingFinished(editorIndex_.value(editor), true);
            return true;
        }
        // Every other key reaches the field as usual.
        return false;
    }
    // The base class's filter would commit and close the editor on focus out; it is not called for
    // this event.
    case QEvent::FocusOut:
        // Nothing is saved until Return; the field stays open with its text.
        return false;
    default:
        // Every other event of an open field goes to the base class's filter.
        return QStyledItemDelegate::eventFilter(object, event);
    }
}

} // namespace talvoro
