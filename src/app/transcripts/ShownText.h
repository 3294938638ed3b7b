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

} // namespace talvoro::ShownText
