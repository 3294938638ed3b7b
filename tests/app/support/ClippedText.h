#pragma once
// Finds text that a layout cuts off: every word-wrapped label on show must be
// at least as tall as its lines need at the width it got, with no line (a
// word it cannot break) wider than that width, and every label on one line
// as wide and tall as its text, unless it cuts its text with "…" and keeps
// the whole text as its tooltip and accessible name.
#include <QString>
#include <QStringList>

class QWidget;

namespace talvoro::test {

// Lets the layouts under the widget settle: a label that wraps learns its
// height only once it has its width, one posted layout request after
// another. A check or a screenshot made before then sees a passing state.
void settleLayouts();

// One line per clipped label (once the layouts have settled): its text's
// start, its size and the size it needs. Empty when nothing is clipped.
QStringList clippedLabels(QWidget& root);

// One line for each control on show (a label, button, picker, text field,
// text box or progress bar) that overlaps another one (neither holding the
// other), and for each button, picker or field narrower or lower than its
// smallest size, where its text is cut. Empty when none is.
QStringList crowdedControls(QWidget& root);

// One line for each widget on show squeezed to nothing while it asks for
// room, and for each running past its parent's edge (other than the page of
// a scroll area, which scrolls). Empty when none is.
QStringList squeezedWidgets(QWidget& root);

// All of the above, after a screenshot of the root saved as NAME (see
// saveScreenshot) once the layouts have settled.
QStringList layoutFaults(QWidget& root, const QString& screenshotName);

} // namespace talvoro::test
