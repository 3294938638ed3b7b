#include "app/transcripts/SegmentListView.h"

#include "app/common/CurrentItemFocus.h"
#include "app/common/KeyboardMenus.h"
#include "app/transcripts/SegmentListModel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace talvoro {

SegmentListView::SegmentListView(SegmentListModel* model, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new SegmentRowDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    setObjectName(QStringLiteral("segmentList"));
    setAccessibleName(QStringLiteral("Transcript segments"));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Rows never measured are laid out in batches so a long transcript
    // shows its first screen at once (see doItemsLayout).
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    verticalScrollBar()->setSingleStep(24);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);

    connect(delegate_, &SegmentRowDelegate::renameClicked, this,
            [this](const QModelIndex& index) { openField(index, SegmentRowDelegate::EditMode::name); });
    connect(delegate_, &SegmentRowDelegate::textDoubleClicked, this,
            [this](const QModelIndex& index) { openField(index, SegmentRowDelegate::EditMode::text); });
    connect(delegate_, &SegmentRowDelegate::playClicked, this, &SegmentListView::playRequested);
    connect(delegate_, &SegmentRowDelegate::editingFinished, this, &SegmentListView::finishField);

    // A selection holds positions in one row's text; once that text may have
    // changed it no longer means anything. The playback highlight moving
    // changes no text.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        setTextSelection(std::nullopt);
        delegate_->forgetMeasuredRows();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                const auto& selection = delegate_->textSelection();
                if (!selection || roles == QList<int>{SegmentListModel::IsCurrentRole})
                    return;
                const int row = model_->indexForID(selection->id).row();
                if (row >= topLeft.row() && row <= bottomRight.row())
                    setTextSelection(std::nullopt);
            });
}

void SegmentListView::openField(const QModelIndex& index, SegmentRowDelegate::EditMode mode)
{
    if (!index.isValid())
        return;
    // A row holds one field at a time; opening the other one starts afresh.
    if (isPersistentEditorOpen(index))
        closePersistentEditor(index);
    const int id = index.data(SegmentListModel::IdRole).toInt();
    if (mode == SegmentRowDelegate::EditMode::text && delegate_->textSelection() &&
        delegate_->textSelection()->id == id)
        setTextSelection(std::nullopt);
    delegate_->setEditMode(id, mode);
    setCurrentIndex(index);
    openPersistentEditor(index);
    // The rows were laid out again while the field was made, before the
    // list knew it: put it on its row as that row is now.
    updateEditorGeometries();
    if (QWidget* editor = indexWidget(index)) {
        editor->setFocus(Qt::OtherFocusReason);
        // The row's height may have changed with the field.
        QTimer::singleShot(0, this, [this, index = QPersistentModelIndex(index)] {
            if (index.isValid())
                scrollTo(index);
        });
    }
}

void SegmentListView::doItemsLayout()
{
    // Batches show the first screen of a long transcript at once, but every
    // batched layout starts again at the first row and leaves the rows past
    // the first batch without a place until the last batch: the list would
    // fall back to the top and hide a field further down, taking its focus
    // (what is typed next would go to the list). So batches are kept for
    // rows never measured at this width with nothing on screen to keep (as
    // for a transcript just handed over, whose rows have no place yet);
    // otherwise all rows are laid out at once, which costs a lookup per row
    // once their heights are known.
    const QPersistentModelIndex anchor(anchorRow());
    const QRect before = anchor.isValid() ? visualRect(anchor) : QRect();
    const bool keepPlace = delegate_->hasOpenFields() || (before.isValid() && verticalScrollBar()->value() > 0);
    const bool batched = !keepPlace && !delegate_->hasMeasuredRows(model_->rowCount());
    setLayoutMode(batched ? QListView::Batched : QListView::SinglePass);
    QListView::doItemsLayout();
    setLayoutMode(QListView::Batched);
    if (!keepPlace || !before.isValid() || !anchor.isValid())
        return;
    // Rows above the anchor may have grown or shrunk (a new width wraps
    // them anew): scroll by as much, so the anchor stays where it was.
    if (const QRect after = visualRect(anchor); after.isValid() && after.top() != before.top())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + after.top() - before.top());
}

QModelIndex SegmentListView::anchorRow() const
{
    for (QWidget* widget = QApplication::focusWidget(); widget && widget != this; widget = widget->parentWidget())
        if (const QModelIndex edited = delegate_->editedIndex(widget); edited.isValid())
            return edited;
    return indexAt(QPoint(viewport()->width() / 2, 0));
}

void SegmentListView::finishField(const QPersistentModelIndex& index, bool commit)
{
    Q_UNUSED(commit); // the delegate already handed a committed value on
    if (!index.isValid())
        return;
    const bool hadFocus = indexWidget(index) && indexWidget(index)->hasFocus();
    closePersistentEditor(index);
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

QString SegmentListView::selectedText() const
{
    const auto& selection = delegate_->textSelection();
    const QModelIndex index = selection ? model_->indexForID(selection->id) : QModelIndex();
    if (!index.isValid() || selection->isEmpty())
        return {};
    return selection->selectedText(index.data(SegmentListModel::TextRole).toString(),
                                   index.data(SegmentListModel::ShownTextRole).toString());
}

void SegmentListView::setTextSelection(std::optional<SegmentTextSelection> selection)
{
    if (selection == delegate_->textSelection())
        return;
    delegate_->setTextSelection(selection);
    viewport()->update();
}

bool SegmentListView::isOnText(const QModelIndex& index, const QPointF& point) const
{
    if (!index.isValid())
        return false;
    const int id = index.data(SegmentListModel::IdRole).toInt();
    return delegate_->openMode(id) != SegmentRowDelegate::EditMode::text &&
           delegate_->layout(visualRect(index), index).text.contains(point);
}

void SegmentListView::centreOnID(int id)
{
    const QModelIndex index = model_->indexForID(id);
    if (!index.isValid())
        return;
    const QRect rect = visualRect(index);
    QScrollBar* bar = verticalScrollBar();
    const int target = std::clamp(bar->value() + rect.center().y() - viewport()->height() / 2, bar->minimum(),
                                  bar->maximum());
    if (scrollAnimation_)
        scrollAnimation_->stop();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    scrollAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SegmentListView::contextMenuEvent(QContextMenuEvent* event)
{
    const auto place = KeyboardMenus::placeIn(*this, *event);
    if (!place.index.isValid())
        return;
    const double start = place.index.data(SegmentListModel::StartRole).toDouble();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Segment actions"));
    menu->addAction(QStringLiteral("Split Into Two Recordings Here…"), this,
                    [this, start] { emit splitRequested(TranscriptViewTexts::SplitKind::split, start); });
    menu->addAction(QStringLiteral("Delete Everything From Here…"), this,
                    [this, start] { emit splitRequested(TranscriptViewTexts::SplitKind::truncate, start); });
    KeyboardMenus::open(*menu, place);
}

void SegmentListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    reportCurrentItemFocus(*this);
}

void SegmentListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // Without a selection the list copies its current row as before.
        if (const QString selected = selectedText(); !selected.isEmpty()) {
            QGuiApplication::clipboard()->setText(selected);
            return;
        }
    }
    const QModelIndex index = currentIndex();
    if (index.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openField(index, SegmentRowDelegate::EditMode::text);
            return;
        case Qt::Key_F2:
            openField(index, SegmentRowDelegate::EditMode::name);
            return;
        case Qt::Key_Space:
            emit playRequested(index.data(SegmentListModel::StartRole).toDouble());
            return;
        default: break;
        }
    }
    QListView::keyPressEvent(event);
}

void SegmentListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a segment's text edits it, whichever row the first
    // click of the pair landed on.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        const SegmentRowDelegate::Layout geometry = delegate_->layout(visualRect(index), index);
        const int id = index.data(SegmentListModel::IdRole).toInt();
        if (geometry.text.contains(event->position()) && delegate_->openMode(id) != SegmentRowDelegate::EditMode::text) {
            openField(index, SegmentRowDelegate::EditMode::text);
            return;
        }
    }
    QListView::mouseDoubleClickEvent(event);
}

void SegmentListView::mousePressEvent(QMouseEvent* event)
{
    QListView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A press on a text starts a selection there (Shift extends the one in
    // the same row); a press anywhere else clears it.
    const QPointF at = event->position();
    const QModelIndex index = indexAt(at.toPoint());
    if (!isOnText(index, at)) {
        setTextSelection(std::nullopt);
        return;
    }
    const int id = index.data(SegmentListModel::IdRole).toInt();
    const int position = delegate_->textPositionAt(visualRect(index), index, at);
    const auto& previous = delegate_->textSelection();
    const bool extends = (event->modifiers() & Qt::ShiftModifier) && previous && previous->id == id;
    setTextSelection(SegmentTextSelection{id, extends ? previous->anchor : position, position});
    selectingText_ = true;
}

void SegmentListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    if (!selectingText_ || !(event->buttons() & Qt::LeftButton)) {
        selectingText_ = false;
        if (isOnText(indexAt(at.toPoint()), at))
            viewport()->setCursor(Qt::IBeamCursor);
        else
            viewport()->unsetCursor();
        QListView::mouseMoveEvent(event);
        return;
    }
    std::optional<SegmentTextSelection> selection = delegate_->textSelection();
    const QModelIndex index = selection ? model_->indexForID(selection->id) : QModelIndex();
    if (!index.isValid()) {
        selectingText_ = false;
        return;
    }
    // Dragging past the top or the bottom scrolls the list, so a text taller
    // than the list can be selected to its end.
    QScrollBar* bar = verticalScrollBar();
    if (at.y() < 0)
        bar->setValue(bar->value() + int(at.y()));
    else if (at.y() > viewport()->height())
        bar->setValue(bar->value() + int(at.y()) - viewport()->height());
    selection->position = delegate_->textPositionAt(visualRect(index), index, at);
    setTextSelection(selection);
}

void SegmentListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && std::exchange(selectingText_, false)) {
        // A plain click on a text selects nothing.
        if (const auto& selection = delegate_->textSelection(); selection && selection->isEmpty())
            setTextSelection(std::nullopt);
    }
    QListView::mouseReleaseEvent(event);
}

void SegmentListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Row heights depend on the width the text wraps in.
    scheduleDelayedItemsLayout();
}

} // namespace talvoro
