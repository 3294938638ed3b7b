#pragma once
// Texts from the data folder cut to what a row or label shows, before any
// font measures them: a title or segment may be megabytes long.
#include "core/DisplayText.h"

#include <QByteArrayView>
#include <QString>

namespace talvoro::ShownText {

// The text when it has at most `limit` UTF-16 units; otherwise its start
// followed by "…", `limit` units in all, surrogate pairs kept whole.
QString cut(const QString& text, qsizetype limit = qsizetype(DisplayText::titleLimit));
// The same cut of a UTF-8 text, converting no more of it than the cut keeps.
QString cutUtf8(QByteArrayView text, qsizetype limit);

// A text as a QTextLayout is to lay it out in lines. The layout starts a
// line at U+2028 but draws a line feed as nothing, running the lines of a
// stored text together, so each line break (LF, CR, or CR LF) becomes a
// U+2028. The length stays: a position in the result is the same position
// in the text.
QString withLayoutLineBreaks(QString text);

} // namespace talvoro::ShownText
