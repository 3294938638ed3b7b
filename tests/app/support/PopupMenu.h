#pragma once
// Picks an item of the popup menu that is open now, with a click on it.
#include <QString>

namespace talvoro::test {

// Waits for the popup, then clicks the item with that text; fails the test
// when no popup opens or it has no such item.
void chooseFromPopup(const QString& text);

} // namespace talvoro::test
