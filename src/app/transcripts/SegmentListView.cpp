#include "app/transcripts/SegmentListView.h"

#include "app/transcripts/SegmentListModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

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
    // Rows are laid out in batches so a long transcript shows its first
    // screen at once.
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
}

void SegmentListView::openField(const QModelIndex& index, SegmentRowDelegate::EditMode mode)
{
    if (!index.isValid())
        return;
    // A row holds one field at a time; opening the other one starts afresh.
    if (isPersistentEditorOpen(index))
        closePersistentEditor(index);
    delegate_->setEditMode(index.data(SegmentListModel::IdRole).toInt(), mode);
    setCurrentIndex(index);
    openPersistentEditor(index);
    if (QWidget* editor = indexWidget(index)) {
        editor->setFocus(Qt::OtherFocusReason);
        // The row's height may have changed with the field.
        QTimer::singleShot(0, this, [this, index = QPersistentModelIndex(index)] {
            if (index.isValid())
                scrollTo(index);
        });
    }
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
    QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    const double start = index.data(SegmentListModel::StartRole).toDouble();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Segment actions"));
    menu->addAction(QStringLiteral("Split Into Two Recordings Here…"), this,
                    [this, start] { emit splitRequested(TranscriptViewTexts::SplitKind::split, start); });
    menu->addAction(QStringLiteral("Delete Everything From Here…"), this,
                    [this, start] { emit splitRequested(TranscriptViewTexts::SplitKind::truncate, start); });
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                    : viewport()->mapToGlobal(visualRect(index).center());
    menu->popup(at);
}

void SegmentListView::keyPressEvent(QKeyEvent* event)
{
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

void SegmentListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Row heights depend on the width the text wraps in.
    scheduleDelayedItemsLayout();
}

} // namespace talvoro
