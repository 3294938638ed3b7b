/*
 * Installs a single application-wide filter that turns Shift+F10 into a keyboard context-menu
 * event for the widget the keys reach. placeIn chooses the row and the position from the event's
 * reason. open pops the menu up and then highlights its first usable action.
 */
#include "app/common/KeyboardMenus.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

namespace talvoro::KeyboardMenus {

namespace {

// The filter's object name, by which install() finds an earlier filter among the application's
// children.
constexpr const char* filterName = "talvoroKeyboardMenus";

// Where a key's context menu goes: the same widget the Menu key reaches.
QWidget* keyboardTarget()
{
    if (QWidget* grabber = QWidget::keyboardGrabber()) return grabber;
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}

class ShiftF10 : public QObject {
public:
    explicit ShiftF10(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(filterName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // The keypad modifier is masked off, so Shift+F10 with it still counts; any other extra
        // modifier, as in Ctrl+Shift+F10, passes through.
        if (key.key() != Qt::Key_F10 || (key.modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
        QWidget* target = keyboardTarget();
        if (!target || !target->isEnabled()) return false;
        // As the window system's Menu key does: at the widget's text cursor
        // or current item, else its middle.
        QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        if (!target->rect().contains(at)) at = target->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), key.modifiers());
        QApplication::sendEvent(target, &menuEvent);
        // The key is consumed, so the target never receives Shift+F10 itself.
        return true;
    }
};

} // namespace

void install()
{
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application, or with a filter already a direct child, there is nothing to
    // install.
    if (!application || application->findChild<QObject*>(QString::fromLatin1(filterName), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new ShiftF10(application));
}

Place placeIn(const QAbstractItemView& view, const QContextMenuEvent& event)
{
    Place place;
    place.fromKeyboard = event.reason() != QContextMenuEvent::Mouse;
    if (!place.fromKeyboard) {
        place.index = view.indexAt(view.viewport()->mapFromGlobal(event.globalPos()));
        place.globalPosition = event.globalPos();
        return place;
    }
    place.index = view.currentIndex();
    // Beside the row, below its first line, so the menu leaves its title in
    // view.
    const QRect row = view.visualRect(place.index).intersected(view.viewport()->rect());
    // For a row at x 10, y 40, 20 high, the menu opens at (34, 60); a row taller than 28 opens 28
    // below its top. A row scrolled out of the viewport leaves an empty intersection, so the menu
    // goes to the viewport's centre.
    const QPoint at = row.isValid() ? QPoint(row.left() + 24, row.top() + std::min(row.height(), 28))
                                    : view.viewport()->rect().center();
    place.globalPosition = view.viewport()->mapToGlobal(at);
    return place;
}

void open(QMenu& menu, const Place& place) { open(menu, place.globalPosition, place.fromKeyboard); }

void open(QMenu& menu, const QPoint& globalPosition, bool fromKeyboard)
{
    menu.popup(globalPosition);
    // A menu opened by mouse, or one whose popup already made an action active, is left as it is.
    if (!fromKeyboard || menu.activeAction()) return;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
        menu.setActiveAction(action);
        break;
    }
}

} // namespace talvoro::KeyboardMenus
