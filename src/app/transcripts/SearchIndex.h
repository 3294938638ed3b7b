#pragma once
// The transcript search: each transcribed recording's segment texts, as
// stored, joined with blanks and lower-cased once, so a keystroke only
// lower-cases the query. The texts are kept in UTF-8, where a substring test
// is a plain byte search (half the bytes of UTF-16 to scan per keystroke).
#include "core/Segment.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace talvoro::SearchIndex {

QByteArray searchText(const std::vector<Segment>& segments);
// Reads each id's stored transcript; ids without one get no entry. Blocks
// while it reads; safe on any thread.
QHash<QString, QByteArray> build(const QSet<QString>& ids);
// Whether a recording stays listed for the search text: its title contains
// the text (case-insensitive), or its indexed transcript (if any) contains
// the lower-cased query in UTF-8.
bool matches(const QString& title, const QByteArray* indexedText, const QString& searchText,
             const QByteArray& loweredQuery);

} // namespace talvoro::SearchIndex
