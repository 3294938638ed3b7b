#include "app/transcripts/SearchIndex.h"

#include "core/TranscriptStore.h"

#include <cstring>

namespace talvoro::SearchIndex {

QByteArray searchText(const std::vector<Segment>& segments)
{
    QString text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += QLatin1Char(' ');
        text += QString::fromStdString(segments[i].text);
    }
    return text.toLower().toUtf8();
}

QHash<QString, QByteArray> build(const QSet<QString>& ids)
{
    QHash<QString, QByteArray> index;
    for (const QString& id : ids) {
        auto segments = TranscriptStore::load(id.toStdString());
        if (!segments) continue;
        index.insert(id, searchText(*segments));
    }
    return index;
}

bool matches(const QString& title, const QByteArray* indexedText, const QString& searchText,
             const QByteArray& loweredQuery)
{
    if (title.contains(searchText, Qt::CaseInsensitive)) return true;
    if (!indexedText) return false;
    return ::memmem(indexedText->constData(), static_cast<std::size_t>(indexedText->size()), loweredQuery.constData(),
                    static_cast<std::size_t>(loweredQuery.size()))
        != nullptr;
}

} // namespace talvoro::SearchIndex
