#include "app/common/CurrentItemFocus.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QMetaObject>

namespace talvoro {

namespace {

void reportNow(QAbstractItemView& view)
{
    const QModelIndex current = view.currentIndex();
    if (!QAccessible::isActive() || !view.hasFocus() || !current.isValid()) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface* cell = table ? table->cellAt(current.row(), current.column()) : nullptr;
    const int child = cell ? list->indexOfChild(cell) : -1;
    if (child < 0) return;
    QAccessibleEvent event(&view, QAccessible::Focus);
    event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void reportCurrentItemFocus(QAbstractItemView& view)
{
    // At the next turn of the event loop: after the toolkit has reported the
    // list itself as focused, which would otherwise come last.
    QMetaObject::invokeMethod(&view, [view = &view] { reportNow(*view); }, Qt::QueuedConnection);
}

} // namespace talvoro
