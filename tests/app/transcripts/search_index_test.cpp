// The transcript search index: whatever it remembers between keystrokes and
// whatever it skips unread, its answers equal a plain substring search of
// the lower-cased texts, also after the index changes.
#include "AppTestEnvironment.h"
#include "RecordingFixtures.h"

#include "app/transcripts/SearchIndex.h"

#include <QtTest>

#include <random>

using namespace talvoro;

namespace {

// The plain search the index must agree with.
QSet<QString> plainMatches(const QHash<QString, QString>& texts, const QString& query)
{
    QSet<QString> found;
    const QByteArray lowered = SearchIndex::loweredQuery(query);
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        if (it.value().toLower().toUtf8().contains(lowered)) found.insert(it.key());
    return found;
}

std::vector<Segment> segments(const QString& text)
{
    std::vector<Segment> list;
    for (const QString& part : text.split(QLatin1Char('|'))) list.push_back(test::makeSegment(0, 1, part.toStdString()));
    return list;
}

// What the index holds for a text given as segments separated by '|'.
QString joined(const QString& text) { return QString(text).replace(QLatin1Char('|'), QLatin1Char(' ')); }

} // namespace

class SearchIndexTest : public QObject {
    Q_OBJECT

private slots:
    // Typing on, backspacing, jumping elsewhere and changes of the index in
    // between: every answer is the plain search's.
    void answersFollowTypingAndChanges()
    {
        QHash<QString, QString> texts{
            {"A", "Grüße aus München|und der STRASSE"},
            {"B", "the roadmap is late|budget plans"},
            {"C", "Привет МИР|budget review"},
            {"D", "munchen without the umlaut"},
            {"E", ""},
        };
        SearchIndex index;
        SearchIndex::Entries entries;
        for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
            entries.insert(it.key(), SearchIndex::Entry(SearchIndex::searchText(segments(it.value()))));
        index.replace(std::move(entries));
        for (auto it = texts.begin(); it != texts.end(); ++it) it.value() = joined(it.value());

        struct Step {
            const char* query;
            // A change of the index before the query: id and new text, or
            // an id alone to remove it.
            const char* changeID = nullptr;
            const char* changeText = nullptr;
        };
        const Step steps[] = {
            {"m"}, {"mü"}, {"mün"}, {"münchen"}, {"mün"}, {"mu"}, {"munc"},
            {"bud"}, {"budget"}, {"budget "}, {"budget p"}, {"budget r"}, {"budget"},
            // A remembered answer must not outlive a change of what it read.
            {"budget", "D", "budget meeting"},
            {"budget m"},
            {"budget", "B"},
            {"привет"}, {"привет мир"}, {"ПРИВЕТ МИР|"}, {"мир budget"},
            {"strasse"}, {"straße"}, {" "}, {"late budget"}, {"late|budget"},
            {"e", "E", "something new"}, {"new"},
        };
        for (const Step& step : steps) {
            if (step.changeID) {
                const QString id = QString::fromUtf8(step.changeID);
                if (step.changeText) {
                    index.update(id, segments(QString::fromUtf8(step.changeText)));
                    texts.insert(id, joined(QString::fromUtf8(step.changeText)));
                } else {
                    index.remove(id);
                    texts.remove(id);
                }
            }
            const QString query = QString::fromUtf8(step.query);
            QCOMPARE(index.transcriptMatches(SearchIndex::loweredQuery(query)), plainMatches(texts, query));
        }
    }

    // Random texts over a small alphabet (so byte pairs and triples repeat
    // and the skip test is exercised near its edge), and queries cut from
    // them or made up: the index agrees with the plain search every time.
    void agreesWithThePlainSearchOnRandomTexts()
    {
        const QStringList alphabet{"a", "b", "c", " ", "é", "É", "ß", "я", "Я", "x"};
        std::mt19937 random(11);
        auto word = [&](int length) {
            QString text;
            for (int i = 0; i < length; ++i) text += alphabet[int(random() % alphabet.size())];
            return text;
        };
        QHash<QString, QString> texts;
        SearchIndex::Entries entries;
        for (int i = 0; i < 40; ++i) {
            const QString id = QString::number(i);
            const QString text = word(int(random() % 400));
            texts.insert(id, text);
            entries.insert(id, SearchIndex::Entry(SearchIndex::searchText({test::makeSegment(0, 1, text.toStdString())})));
        }
        SearchIndex index;
        index.replace(std::move(entries));
        QString previous;
        for (int round = 0; round < 400; ++round) {
            QString query;
            switch (random() % 3) {
            case 0: { // a piece of some text: found at least there
                const QString& text = texts.value(QString::number(random() % 40));
                if (text.isEmpty()) break;
                const int start = int(random() % text.size());
                query = text.mid(start, 1 + int(random() % 6));
                break;
            }
            case 1: query = previous + word(1); break; // typing on
            default: query = word(1 + int(random() % 5));
            }
            if (query.isEmpty()) continue;
            QCOMPARE(index.transcriptMatches(SearchIndex::loweredQuery(query)), plainMatches(texts, query));
            previous = query;
        }
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QCoreApplication app(argc, argv);
    SearchIndexTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "search_index_test.moc"
