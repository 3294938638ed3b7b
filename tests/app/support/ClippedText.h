#pragma once
// Finds text that a layout cuts off: every word-wrapped label on show must be
// at least as tall as its lines need at the width it got, with no line (a
// word it cannot break) wider than that width, and every label on one line
// as wide and tall as its text, unless it cuts its text with "…" and keeps
// the whole text as its tooltip and accessible name.
#include <QStringList>

class QWidget;

namespace talvoro::test {

// One line per clipped label: its text's start, its size and the size it
// needs. Empty when nothing is clipped.
QStringList clippedLabels(QWidget& root);

} // namespace talvoro::test
