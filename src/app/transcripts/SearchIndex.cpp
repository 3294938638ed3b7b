#include "app/transcripts/SearchIndex.h"

#include "core/TranscriptStore.h"

#include <algorithm>
#include <cstring>

namespace talvoro {

namespace {

constexpr std::size_t rememberedQueries = 8;

using Bits = std::bitset<65536>;

inline std::size_t pairBit(unsigned char a, unsigned char b) { return (std::size_t(a) << 8) | b; }

inline std::size_t tripleBit(unsigned char a, unsigned char b, unsigned char c)
{
    const std::uint32_t key = (std::uint32_t(a) << 16) | (std::uint32_t(b) << 8) | c;
    return (key * 2654435761u) >> 16; // the top 16 bits of a multiplicative hash
}

} // namespace

SearchIndex::Entry::Entry(QByteArray text) : text_(std::move(text))
{
    auto pairs = std::make_shared<Bits>();
    auto triples = std::make_shared<Bits>();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.constData());
    const qsizetype size = text_.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        pairs->set(pairBit(bytes[i], bytes[i + 1]));
        if (i + 2 < size) triples->set(tripleBit(bytes[i], bytes[i + 1], bytes[i + 2]));
    }
    pairs_ = std::move(pairs);
    triples_ = std::move(triples);
}

bool SearchIndex::Entry::mayContain(const QByteArray& query) const
{
    if (!pairs_) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(query.constData());
    const qsizetype size = query.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (!pairs_->test(pairBit(bytes[i], bytes[i + 1]))) return false;
        if (i + 2 < size && !triples_->test(tripleBit(bytes[i], bytes[i + 1], bytes[i + 2]))) return false;
    }
    return true;
}

bool SearchIndex::Entry::contains(const QByteArray& query) const
{
    if (!mayContain(query)) return false;
    return ::memmem(text_.constData(), static_cast<std::size_t>(text_.size()), query.constData(),
                    static_cast<std::size_t>(query.size()))
        != nullptr;
}

QByteArray SearchIndex::searchText(const std::vector<Segment>& segments)
{
    // Lower-cased a piece at a time, cut on character boundaries, so a
    // segment of megabytes is never held whole in UTF-16 as well.
    constexpr qsizetype piece = 64 * 1024;
    QByteArray text;
    // Room for it all at once (lower-casing seldom changes a length): grown by
    // doubling, a long text would be held twice for a moment.
    qsizetype total = 0;
    for (const Segment& segment : segments) total += qsizetype(segment.text.size()) + 1;
    text.reserve(total);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += ' ';
        const std::string& words = segments[i].text;
        const qsizetype size = qsizetype(words.size());
        for (qsizetype from = 0; from < size;) {
            qsizetype to = std::min(size, from + piece);
            // Back to the start of a character (at most three continuation bytes).
            for (int back = 0; back < 3 && to < size && to > from + 1 && (words[std::size_t(to)] & 0xC0) == 0x80; ++back)
                --to;
            text += QString::fromUtf8(words.data() + from, to - from).toLower().toUtf8();
            from = to;
        }
    }
    return text;
}

SearchIndex::Entries SearchIndex::build(const QSet<QString>& ids)
{
    Entries index;
    for (const QString& id : ids) {
        auto segments = TranscriptStore::load(id.toStdString());
        if (!segments) continue;
        index.insert(id, Entry(searchText(*segments)));
    }
    return index;
}

void SearchIndex::replace(Entries entries)
{
    entries_ = std::move(entries);
    forget();
}

void SearchIndex::update(const QString& id, const std::vector<Segment>& segments)
{
    entries_.insert(id, Entry(searchText(segments)));
    forget();
}

void SearchIndex::remove(const QString& id)
{
    entries_.remove(id);
    forget();
}

const QSet<QString>& SearchIndex::transcriptMatches(const QByteArray& loweredQuery) const
{
    // The narrowest remembered answer to build on: a query contained in this
    // one was found in a superset of the transcripts that hold this one.
    const Found* base = nullptr;
    for (std::size_t i = 0; i < found_.size(); ++i) {
        const Found& found = found_[i];
        if (found.query == loweredQuery) {
            if (i > 0) std::rotate(found_.begin(), found_.begin() + i, found_.begin() + i + 1);
            return found_.front().ids;
        }
        if (loweredQuery.contains(found.query) && (!base || found.ids.size() < base->ids.size())) base = &found;
    }

    Found result{loweredQuery, {}};
    auto test = [&](const QString& id, const Entry& entry) {
        if (entry.contains(loweredQuery)) result.ids.insert(id);
    };
    if (base) {
        for (const QString& id : base->ids) {
            auto entry = entries_.constFind(id);
            if (entry != entries_.constEnd()) test(id, *entry);
        }
    } else {
        for (auto entry = entries_.constBegin(); entry != entries_.constEnd(); ++entry) test(entry.key(), *entry);
    }
    if (found_.size() >= rememberedQueries) found_.pop_back();
    found_.insert(found_.begin(), std::move(result));
    return found_.front().ids;
}

bool SearchIndex::titleMatches(const QString& title, const QString& searchText)
{
    return title.contains(searchText, Qt::CaseInsensitive);
}

} // namespace talvoro
