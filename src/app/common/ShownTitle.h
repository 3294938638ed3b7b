#pragma once
// Stored titles and file names as a line shows them. A title is anyone's
// text: it may hold line breaks, tabs and other control characters, and be
// megabytes long. On one line it reads with a space for each of those
// characters, and it is cut before Qt holds or measures it; the stored text
// itself never changes.
#include <QString>

#include <string_view>

namespace talvoro {

// A stored UTF-8 title or file name, cut (DisplayText::cut) and on one line.
QString shownTitle(std::string_view stored);

// A text Qt already holds, on one line.
QString oneLine(QString text);

} // namespace talvoro
