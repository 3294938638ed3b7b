#pragma once
// A count with its noun, as every text of the application writes one.
#include <QString>

namespace talvoro {

// "1 segment", "0 segments", "2 segments". The application loads no
// translation, and without one Qt's tr() picks no English plural form, so
// the caller gives both.
QString countText(qint64 count, const QString& singular, const QString& plural);

} // namespace talvoro
