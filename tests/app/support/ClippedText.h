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

// One line per control or area that a layout cramps (once the layouts have
// settled): a control holding text (button, field, picker) smaller than the
// least it needs, any widget on show squeezed to nothing, a widget running
// past its parent's edge (other than the page of a scroll area, which
// scrolls), and two widgets of one layout overlapping. Empty when nothing is
// cramped.
QStringList crampedWidgets(QWidget& root);

// Both of the above, after a screenshot of the root saved as NAME (see
// saveScreenshot) once the layouts have settled.
QStringList layoutFaults(QWidget& root, const QString& screenshotName);

} // namespace talvoro::test
