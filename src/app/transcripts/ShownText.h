#pragma once
// Texts from the data folder cut to what a row or label shows, before any
// font measures them: a title or segment may be megabytes long.
#include "core/DisplayText.h"

#include <QString>

namespace talvoro::ShownText {

// The text when it has at most `limit` UTF-16 units; otherwise its start
// followed by "…", `limit` units in all, surrogate pairs kept whole.
QString cut(const QString& text, qsizetype limit = qsizetype(DisplayText::titleLimit));

} // namespace talvoro::ShownText
