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

QString cutUtf8(QByteArrayView text, qsizetype limit)
{
    // Every UTF-16 unit takes at most three bytes, so this many bytes hold
    // more units than the limit even when the last character is cut through.
    const qsizetype enough = 3 * (limit + 1) + 3;
    return cut(QString::fromUtf8(text.first(std::min(text.size(), enough))), limit);
}

QString withLayoutLineBreaks(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n')
            text[i] = QChar::LineSeparator;
        else if (text[i] == u'\r') // the CR of a CR LF is a space at the end of its line
            text[i] = i + 1 < text.size() && text[i + 1] == u'\n' ? QChar(u' ') : QChar::LineSeparator;
    }
    return text;
}

} // namespace talvoro::ShownText
