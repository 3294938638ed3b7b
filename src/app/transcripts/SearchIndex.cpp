#include "app/transcripts/SearchIndex.h"

#include "core/TranscriptStore.h"

namespace talvoro::SearchIndex {

QString searchText(const std::vector<Segment>& segments)
{
    QString text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += QLatin1Char(' ');
        text += QString::fromStdString(segments[i].text);
    }
    return text.toLower();
}

QHash<QString, QString> build(const QSet<QString>& ids)
{
    QHash<QString, QString> index;
    for (const QString& id : ids) {
        auto segments = TranscriptStore::load(id.toStdString());
        if (!segments) continue;
        index.insert(id, searchText(*segments));
    }
    return index;
}

bool matches(const QString& title, const QString* indexedText, const QString& searchText,
             const QString& loweredQuery)
{
    if (title.contains(searchText, Qt::CaseInsensitive)) return true;
    return indexedText && indexedText->contains(loweredQuery);
}

} // namespace talvoro::SearchIndex
