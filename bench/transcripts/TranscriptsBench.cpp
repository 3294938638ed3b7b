// Figures for the Transcripts tab on a library of 100 recordings, each with
// a transcript of one hour (about 1,000 segments), in a private data folder
// that is removed afterwards: the model's refresh and search, and a search
// typed into the tab's window (offscreen) until the list is repainted.
#include "app/common/AppState.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

using namespace talvoro;

namespace {

// The pool every generated transcript draws from: 21 words, indices 0 to 20, so any search text
// made of other words can match nothing, while text built from these words matches its pairs and
// triples everywhere.
const char* const words[] = {"the",     "project", "timeline", "we",     "should", "review", "customer",
                             "feedback", "before",  "friday",   "and",    "then",   "decide", "about",
                             "pricing", "support", "numbers",  "really", "look",   "good",   "okay"};

// Builds segments of 3.6 seconds each from time 0 until 3600 is reached, about 1,000 of them, each
// holding 8 to 30 words picked uniformly from the pool.
std::vector<Segment> oneHourTranscript(std::mt19937& random)
{
    std::vector<Segment> segments;
    std::uniform_int_distribution<int> wordCount(8, 30);
    std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
    double time = 0;
    while (time < 3600) {
        Segment segment;
        segment.start = time;
        // Time grows by repeated addition, so rounding can decide whether a last segment is made
        // past 3600 / 3.6 = 1000; the count printed after the library is built is the real one.
        time += 3.6;
        segment.end = time;
        const int count = wordCount(random);
        for (int i = 0; i < count; ++i) {
            // A space goes only between words, never before the first one.
            if (i) segment.text += ' ';
            segment.text += words[pick(random)];
        }
        // The size before the push is this segment's index, so segments 0, 3, 6 and so on are "Me"
        // and the rest "Speaker 1".
        segment.speaker = (segments.size() % 3 == 0) ? "Me" : "Speaker 1";
        segments.push_back(std::move(segment));
    }
    return segments;
}

// Takes a copy so sorting leaves the caller's order alone, and must not be given an empty vector;
// for an even count it takes the upper middle, e.g. 5 values give index 2, 6 values give index 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array
    // rather than a literal.
    char pattern[] = "/tmp/talvoro-transcripts-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path root = pattern;
    // Home, data and config locations are pointed inside the temporary folder before QApplication
    // exists and before anything is saved.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // A platform chosen by the caller is kept; otherwise offscreen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // A fixed seed gives the same library on every run.
    std::mt19937 random(7);
    std::size_t segmentsPerTranscript = 0;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 100; ++i) {
        RecordingManifest manifest;
        manifest.id = "BENCH-" + std::to_string(i);
        manifest.title = "Weekly meeting " + std::to_string(i);
        // Recordings are an hour apart, with recording 0 the newest.
        manifest.createdAt = now - std::chrono::hours(i);
        manifest.micFileName = manifest.id + "_mic.wav";
        manifest.systemFileName = manifest.id + "_system.wav";
        TalvoroStore::saveManifest(manifest);
        auto transcript = oneHourTranscript(random);
        // Overwritten on each pass, so the printed figure is the last transcript's count.
        segmentsPerTranscript = transcript.size();
        TranscriptStore::save(transcript, manifest.id);
    }
    std::printf("library: 100 recordings, %zu segments per transcript\n", segmentsPerTranscript);

    TranscriptModels model;
    std::vector<double> listReady;
    std::vector<double> indexReady;
    for (int round = 0; round < 6; ++round) {
        QEventLoop loop;
        // The wait ends when the library reports its search index changed, or after the 30-second
        // guard below, in which case the figure reads about 30,000 ms.
        QObject::connect(&model.library(), &TranscriptLibrary::searchIndexChanged, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        model.library().refreshRecordings();
        // The list time is taken as soon as refreshRecordings returns; the index time only after
        // the event loop has run.
        listReady.push_back(timer.nsecsElapsed() / 1e6);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        indexReady.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("refresh, first (also loads the selected transcript): list ready %.1f ms, index built %.1f ms\n",
                listReady.front(), indexReady.front());
    // Round one is printed on its own and dropped, leaving five rounds for the medians.
    listReady.erase(listReady.begin());
    indexReady.erase(indexReady.begin());
    std::printf("refresh, later (median of %zu): list ready %.1f ms, index built %.1f ms\n", listReady.size(),
                median(listReady), median(indexReady));

    const QString typed = QStringLiteral("pricing decision");
    std::vector<double> keystrokes;
    std::size_t lastCount = 0;
    // Types each prefix of the 16-character text, from "p" to the whole, three times over: 48
    // samples.
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int length = 1; length <= typed.size(); ++length) {
            QElapsedTimer timer;
            timer.start();
            model.library().setSearchText(typed.left(length));
            // Reading the filtered list inside the timer includes whatever producing it costs.
            lastCount = model.library().filteredRecordings().size();
            keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // The sample index modulo 16 gives the prefix length minus one, e.g. index 20 gives 20 % 16 =
    // 4, so the prefix "prici".
    const auto worst = std::max_element(keystrokes.begin(), keystrokes.end());
    std::printf("search over 100 one-hour transcripts, per keystroke: median %.2f ms, worst %.2f ms at \"%s\" (%zu "
                "found at the end)\n",
                median(keystrokes), *worst,
                typed.left(static_cast<int>((worst - keystrokes.begin()) % typed.size()) + 1).toUtf8().constData(),
                lastCount);

    // The worst case: a text found nowhere, so every transcript is read whole.
    std::vector<double> misses;
    for (int repeat = 0; repeat < 20; ++repeat) {
        QElapsedTimer timer;
        timer.start();
        // The repeat number makes each of the 20 texts new, and "zebra" is not in the word pool.
        model.library().setSearchText(QStringLiteral("zebra crossing %1").arg(repeat));
        lastCount = model.library().filteredRecordings().size();
        misses.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("search for a text found nowhere: median %.2f ms, worst %.2f ms\n", median(misses),
                *std::max_element(misses.begin(), misses.end()));

    // A text whose every byte pair and triple occurs in each transcript but
    // which none of them holds: each keystroke reads all of them whole.
    std::vector<double> fullReads;
    // Outer words are words[repeat % 21] and words[(repeat * 7 + 3) % 21], e.g. repeat 2 gives
    // "timeline" and "really".
    for (int repeat = 0; repeat < 20; ++repeat) {
        QElapsedTimer timer;
        timer.start();
        // Each one new, so no remembered answer helps.
        model.library().setSearchText(QStringLiteral("%1 okay okay okay okay okay okay %2")
                                .arg(QString::fromLatin1(words[repeat % std::size(words)]),
                                     QString::fromLatin1(words[(repeat * 7 + 3) % std::size(words)])));
        lastCount = model.library().filteredRecordings().size();
        fullReads.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("search for a text of known words found nowhere (every transcript read): median %.2f ms, worst "
                "%.2f ms (%zu found)\n",
                median(fullReads), *std::max_element(fullReads.begin(), fullReads.end()), lastCount);
    // Cleared so the window below opens on the unfiltered list.
    model.library().setSearchText(QString());

    // Through the window: a key typed into the search field until the list
    // beside it is laid out and painted again.
    {
        // Scoped so the view is destroyed before the temporary folder is removed.
        AppState appState;
        TranscriptView view(appState, model);
        view.resize(1080, 660);
        view.show();
        QCoreApplication::processEvents();
        QEventLoop loop;
        QObject::connect(&model.library(), &TranscriptLibrary::searchIndexChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec(); // the visit reloads the list and rebuilds the index
        QLineEdit* field = view.sidebar()->searchField();
        field->setFocus();
        std::vector<double> typedKeys;
        for (int repeat = 0; repeat < 3; ++repeat) {
            // Each repeat starts from an empty field, with the clear processed before timing.
            field->clear();
            QCoreApplication::processEvents();
            for (const QChar c : typed) {
                QElapsedTimer timer;
                timer.start();
                // Key code 0 with the character as text: the line edit inserts the event's text.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(field, &press);
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(field, &release);
                QCoreApplication::processEvents(); // render and paint
                typedKeys.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        std::printf("typed into the window, key to repainted list: median %.2f ms, worst %.2f ms (field reads "
                    "\"%s\")\n",
                    median(typedKeys), *std::max_element(typedKeys.begin(), typedKeys.end()),
                    field->text().toUtf8().constData());
    }

    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(root, ignored);
    return 0;
}
