#pragma once
// The transcript search: each transcribed recording's segment texts, as
// stored, joined with blanks and lower-cased once, so a keystroke only
// lower-cases the query.
#include "core/Segment.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace talvoro::SearchIndex {

QString searchText(const std::vector<Segment>& segments);
// Reads each id's stored transcript; ids without one get no entry. Blocks
// while it reads; safe on any thread.
QHash<QString, QString> build(const QSet<QString>& ids);
// Whether a recording stays listed for the search text: its title contains
// the text (case-insensitive), or its indexed transcript (if any) contains
// the lower-cased query.
bool matches(const QString& title, const QString* indexedText, const QString& searchText,
             const QString& loweredQuery);

} // namespace talvoro::SearchIndex
