/*
 * Drives a window the way a keyboard-only user does. `press` sends a key to the window that has
 * the focus, flushes events, and `focusStop` then reads where the focus landed through its
 * accessible interface. `tabCycle` repeats Tab until the focus returns to the widget it started
 * on. `verifyKeyboardCycle` chains these steps: a forward cycle, a name check, reachability
 * against `tabbableWidgets`, then a backward cycle of equal length. Focus is application-wide
 * state, so each walk starts wherever the focus is now and leaves it where the last press put it.
 */
#include "KeyboardWalk.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QtTest>

namespace talvoro::test {

QString FocusStop::describe() const
{
    // `widget` is a QPointer, so a widget deleted since the stop was taken reads as null here.
    if (!widget) return QStringLiteral("(gone)");
    return QStringLiteral("%1 \"%2\" role %3 name \"%4\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             QString::number(int(role), 16), name);
}

void press(QWidget* fallback, int key, Qt::KeyboardModifiers modifiers)
{
    QWindow* window = QGuiApplication::focusWindow();
    // An open popup wins over the focus window, so keys reach a menu that is showing.
    if (QWidget* popup = QApplication::activePopupWidget()) window = popup->windowHandle();
    if (!window && fallback) window = fallback->window()->windowHandle();
    // QFAIL returns from this function, so no key is sent; callers learn of it through
    // QTest::currentTestFailed.
    if (!window) QFAIL("no window to press a key in");
    QTest::keyClick(window, Qt::Key(key), modifiers);
    // The focus change must be processed before the caller reads QApplication::focusWidget.
    QApplication::processEvents();
}

FocusStop focusStop()
{
    FocusStop stop;
    stop.widget = QApplication::focusWidget();
    // With no focus widget the stop keeps a null widget, empty texts and NoRole.
    if (!stop.widget) return stop;
    if (QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(stop.widget)) {
        // What a screen reader announces is the focused child where the
        // widget has one (a list's current row).
        QAccessibleInterface* focused = spoken->focusChild();
        QAccessibleInterface* shown = focused ? focused : spoken;
        stop.name = shown->text(QAccessible::Name);
        stop.description = shown->text(QAccessible::Description);
        stop.role = shown->role();
        // A focused child without a name, such as an unlabelled row, falls back to the widget's
        // own name.
        if (stop.name.isEmpty() && focused) stop.name = spoken->text(QAccessible::Name);
    }
    return stop;
}

QString TabCycle::describe() const
{
    QStringList lines;
    for (const FocusStop& stop : stops) lines << stop.describe();
    return (closed ? QStringLiteral("closed: ") : QStringLiteral("open: ")) + lines.join(QStringLiteral(" → "));
}

bool TabCycle::reaches(QWidget* widget) const
{
    for (const FocusStop& stop : stops)
        if (stop.widget == widget || (stop.widget && widget && widget->isAncestorOf(stop.widget))) return true;
    return false;
}

TabCycle tabCycle(QWidget* window, bool backwards, int limit)
{
    TabCycle cycle;
    QWidget* first = QApplication::focusWidget();
    // No focus widget gives an empty cycle with `closed` false.
    if (!first) return cycle;
    cycle.stops.push_back(focusStop());
    for (int i = 0; i < limit; ++i) {
        press(window, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        // The starting widget is not appended a second time: starting on A with stops A, B and C,
        // the third press returns to A and the cycle has three stops.
        if (QApplication::focusWidget() == first) {
            cycle.closed = true;
            return cycle;
        }
        cycle.stops.push_back(focusStop());
    }
    // Out of presses: `closed` stays false and there are limit + 1 stops.
    return cycle;
}

bool tabTo(QWidget* window, QWidget* target)
{
    // Presses nothing when `target` already has the focus, and gives up after 80 presses.
    for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i)
        press(window, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

std::vector<FocusStop> unnamed(const TabCycle& cycle)
{
    std::vector<FocusStop> found;
    for (const FocusStop& stop : cycle.stops)
        if (stop.name.trimmed().isEmpty()) found.push_back(stop);
    return found;
}

std::vector<QWidget*> tabbableWidgets(QWidget* root)
{
    std::vector<QWidget*> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to `root`, so a child of a hidden container is left out.
        if (!widget->isVisibleTo(root) || !widget->isEnabled()) continue;
        // Widgets in other top-level windows, such as dialogs parented below `root`, do not belong
        // to this window's cycle.
        if (widget->window() != root->window()) continue;
        // A widget with a focus proxy is skipped because the proxy takes the focus for it.
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy()) continue;
        found.push_back(widget);
    }
    return found;
}

namespace {
// Lists, by class and accessible name, each tabbable widget of `root` that the cycle never
// reached.
QString missing(const TabCycle& cycle, QWidget* root)
{
    QStringList names;
    for (QWidget* widget : tabbableWidgets(root)) {
        if (cycle.reaches(widget)) continue;
        const QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        names << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                   spoken ? spoken->text(QAccessible::Name) : QString());
    }
    return names.join(QStringLiteral(", "));
}
} // namespace

TabCycle verifyKeyboardCycle(QWidget* window, const QString& what)
{
    const TabCycle forward = tabCycle(window);
    // The checks run inside a lambda because QVERIFY2 returns from its function; a failure ends
    // only the checks, and the forward cycle is still returned.
    [&] {
        QVERIFY2(!forward.stops.empty(), qPrintable(what + QStringLiteral(": nothing has the focus")));
        QVERIFY2(forward.closed, qPrintable(what + QStringLiteral(": Tab does not come round: ") + forward.describe()));
        QStringList nameless;
        for (const FocusStop& stop : unnamed(forward)) nameless << stop.describe();
        QVERIFY2(nameless.isEmpty(), qPrintable(what + QStringLiteral(": stops without a name: ") + nameless.join(QStringLiteral("; "))));
        const QString notReached = missing(forward, window);
        QVERIFY2(notReached.isEmpty(), qPrintable(what + QStringLiteral(": Tab never reaches ") + notReached));
        // A closed forward cycle has put the focus back on its start, so the backward walk begins
        // at the same widget.
        const TabCycle backward = tabCycle(window, true);
        QVERIFY2(backward.closed, qPrintable(what + QStringLiteral(": Shift+Tab does not come round: ") + backward.describe()));
        const QString notReachedBack = missing(backward, window);
        QVERIFY2(notReachedBack.isEmpty(), qPrintable(what + QStringLiteral(": Shift+Tab never reaches ") + notReachedBack));
        // Both directions must pass through the same number of stops.
        QCOMPARE(backward.stops.size(), forward.stops.size());
    }();
    return forward;
}

} // namespace talvoro::test
