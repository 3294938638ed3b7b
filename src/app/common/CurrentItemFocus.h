#pragma once
// A list that takes the keyboard focus tells assistive technologies which
// row the keys act on, as it does when the current row moves: a screen
// reader then reads that row, not just the list's name.
class QAbstractItemView;

namespace talvoro {

// Called as the view takes the focus: reports the view's current row as
// focused, once the focus change has been reported, when the view still has
// the focus and a current row and assistive technology listens.
void reportCurrentItemFocus(QAbstractItemView& view);

} // namespace talvoro
