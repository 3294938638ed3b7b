#pragma once
// Sizes of text and of what holds it, in the points the screens were drawn
// in: a text of N points is N/13 of the application's default font, which
// follows the desktop's font setting (13 points being the default the
// screens were drawn for), never a fixed pixel size. Lengths laid out around
// text (a row's height, an avatar, a column's width) grow with that font, so
// a user's larger font makes room for itself.
#include <QFont>

namespace talvoro::TextSize {

// The application font at N points, with a weight.
QFont font(double points, QFont::Weight weight = QFont::Normal);
// The same size in the desktop's fixed-width family: times that keep their
// width as their digits change.
QFont monospaced(double points, QFont::Weight weight = QFont::Normal);

// How many pixels one point of a drawn length takes: the default font's
// pixel size over 13. Never below 1: the widgets' own frames and padding do
// not shrink with a small font, so neither does the room drawn for them.
double scale();
// A length of the drawing in pixels at the current font.
double length(double points);
int pixels(double points);

} // namespace talvoro::TextSize
