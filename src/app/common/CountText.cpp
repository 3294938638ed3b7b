/*
 * Joins a count to the noun that fits it, the plural for any count but one.
 */
#include "app/common/CountText.h"

namespace talvoro {

QString countText(qint64 count, const QString& singular, const QString& plural)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

} // namespace talvoro
