#pragma once
// Menus by keyboard, as Linux desktops offer them. Shift+F10 opens the
// focused widget's context menu as the Menu key does (most laptop keyboards
// have no Menu key), and a menu opened from the keyboard starts on its first
// item, so the arrows and a screen reader begin there.
#include <QModelIndex>
#include <QPoint>

class QAbstractItemView;
class QContextMenuEvent;
class QMenu;

namespace talvoro::KeyboardMenus {

// Makes Shift+F10 open context menus throughout the application. Installing
// it again changes nothing.
void install();

// Which row of a list a context menu is for and where it opens: the row
// under the pointer for a click, the current row (opening beside it) for a
// key. The index is invalid when there is no such row.
struct Place {
    QModelIndex index;
    QPoint globalPosition;
    bool fromKeyboard = false;
};
Place placeIn(const QAbstractItemView& view, const QContextMenuEvent& event);

// Opens the menu at the place, without waiting for it to close.
void open(QMenu& menu, const Place& place);
void open(QMenu& menu, const QPoint& globalPosition, bool fromKeyboard);

} // namespace talvoro::KeyboardMenus
