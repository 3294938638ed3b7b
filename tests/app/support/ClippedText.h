#pragma once
// Finds text that a layout cuts off: every word-wrapped label on show must be
// at least as tall as its lines need at the width it got.
#include <QStringList>

class QWidget;

namespace talvoro::test {

// One line per clipped label: its text's start, its height and the height it
// needs. Empty when nothing is clipped.
QStringList clippedLabels(QWidget& root);

} // namespace talvoro::test
