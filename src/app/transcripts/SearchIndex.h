#pragma once
// The transcript search: each transcribed recording's segment texts, as
// stored, joined with blanks and lower-cased once, so a keystroke only
// lower-cases the query. The texts are kept in UTF-8, where a substring test
// is a plain byte search.
//
// A keystroke must stay cheap with a hundred one-hour transcripts (about
// 10 MB of text), so a search rarely reads them whole:
// - each entry carries the set of byte pairs and (hashed) byte triples its
//   text holds; a transcript lacking one of the query's is skipped unread;
// - the transcripts found for recent queries are remembered: typing on
//   (a query that contains a remembered one) searches only the transcripts
//   that held the shorter query, and a query seen before (backspacing) is
//   answered from memory. Any change of the index forgets them.
#include "core/Segment.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <bitset>
#include <memory>
#include <vector>

namespace talvoro {

class SearchIndex {
public:
    // One transcript: its searchable text and which byte pairs and triples
    // occur in it. Immutable once built, so built off the main thread.
    class Entry {
    public:
        Entry() = default;
        explicit Entry(QByteArray text);
        const QByteArray& text() const { return text_; }
        // False only when the text certainly does not contain the query.
        bool mayContain(const QByteArray& query) const;
        bool contains(const QByteArray& query) const;

    private:
        QByteArray text_;
        // Exact for pairs (65,536 of them); hashed for triples.
        std::shared_ptr<const std::bitset<65536>> pairs_;
        std::shared_ptr<const std::bitset<65536>> triples_;
    };
    using Entries = QHash<QString, Entry>;

    static QByteArray searchText(const std::vector<Segment>& segments);
    // Reads each id's stored transcript; ids without one get no entry. Blocks
    // while it reads; safe on any thread.
    static Entries build(const QSet<QString>& ids);

    void replace(Entries entries);
    void update(const QString& id, const std::vector<Segment>& segments);
    void remove(const QString& id);
    bool hasEntry(const QString& id) const { return entries_.contains(id); }

    // The ids whose indexed transcript contains the lower-cased query
    // (UTF-8, as the query lower-cased by QString::toLower).
    const QSet<QString>& transcriptMatches(const QByteArray& loweredQuery) const;

    // Whether a recording stays listed for the search text: its title contains
    // the text (case-insensitive), or its indexed transcript contains it.
    static bool titleMatches(const QString& title, const QString& searchText);
    static QByteArray loweredQuery(const QString& searchText) { return searchText.toLower().toUtf8(); }

private:
    struct Found {
        QByteArray query;
        QSet<QString> ids;
    };
    void forget() { found_.clear(); }

    Entries entries_;
    // Most recent first; a handful is enough for typing and backspacing.
    mutable std::vector<Found> found_;
};

} // namespace talvoro
