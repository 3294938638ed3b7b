#include "app/transcripts/ShownText.h"

#include <algorithm>

namespace talvoro::ShownText {

QString cut(const QString& text, qsizetype limit)
{
    if (text.size() <= limit) return text;
    qsizetype kept = std::max<qsizetype>(0, limit - 1);
    if (kept > 0 && text.at(kept - 1).isHighSurrogate()) --kept;
    return text.left(kept) + QChar(0x2026);
}

} // namespace talvoro::ShownText
