#pragma once
// A keyboard-only user, in process: keys go in through the window system's
// path (as the platform plugin delivers them), so shortcuts, popups and the
// focus chain see what a real key press gives; where the focus lands is read
// as a screen reader reads it, through the widget's accessible interface.
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace talvoro::test {

// One place the focus stopped at.
struct FocusStop {
    QPointer<QWidget> widget;
    QString name;        // accessible name
    QString description; // accessible description
    QAccessible::Role role = QAccessible::NoRole;
    QString describe() const; // class, object name, role and name, for messages
};

// Presses a key (with modifiers) in the window that has the keyboard focus,
// a popup's when one is open, else `fallback`'s.
void press(QWidget* fallback, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The focus widget now, as a stop.
FocusStop focusStop();

// Presses Tab (Shift+Tab when `backwards`) until the focus comes back to
// where it was, at most `limit` times. The stops on the way, beginning with
// the one it started at; empty when no widget had the focus. `closed` tells
// whether the focus came back.
struct TabCycle {
    std::vector<FocusStop> stops;
    bool closed = false;
    QString describe() const;
    bool reaches(QWidget* widget) const;
};
TabCycle tabCycle(QWidget* window, bool backwards = false, int limit = 80);

// The stops of a cycle without an accessible name.
std::vector<FocusStop> unnamed(const TabCycle& cycle);

// Every enabled, visible widget below `root` that takes the focus by Tab
// (a widget with a focus proxy stands for it); what a cycle must reach.
std::vector<QWidget*> tabbableWidgets(QWidget* root);

// Presses Tab until the focus is on `target`; false when it never gets there.
bool tabTo(QWidget* window, QWidget* target);

// What a keyboard user needs of a window, from the focus it has now: Tab
// and Shift+Tab each come back round, every stop has a name, and every
// control that takes Tab is among the stops both ways. Fails the test,
// naming `what`, otherwise; returns the forward cycle.
TabCycle verifyKeyboardCycle(QWidget* window, const QString& what);

} // namespace talvoro::test

// verifyKeyboardCycle, ending the test function where it failed.
#define TALVORO_VERIFY_CYCLE(window, what)                                                                             \
    do {                                                                                                               \
        talvoro::test::verifyKeyboardCycle(window, what);                                                              \
        if (QTest::currentTestFailed()) return;                                                                        \
    } while (false)
