#include "app/common/ShownTitle.h"

#include "core/DisplayText.h"

namespace talvoro {

QString shownTitle(std::string_view stored)
{
    return QString::fromStdString(DisplayText::shownLine(stored));
}

QString oneLine(QString text)
{
    // None of the characters that break a line is a surrogate, so testing
    // each UTF-16 unit is testing each character.
    for (QChar& c : text)
        if (DisplayText::breaksLine(c.unicode()))
            c = u' ';
    return text;
}

} // namespace talvoro
