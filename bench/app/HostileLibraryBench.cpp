// Prints how the application copes with a hostile data folder: 5,000
// recordings plus about 80 crafted or broken entries (a 50 MB title, a
// transcript with a 40 MB segment, one with a 1 MB word, a speaker name of
// megabytes, copied manifests, undecodable files, leftovers of killed
// writes). It measures the time from start to the first painted window and
// to the painted list on the Transcripts tab, the time each selection of a
// crafted recording takes until its detail is painted, and the peak memory.
// Targets: 2 s to paint, 1 s per selection, 400 MB.
#include "app/common/AppState.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TalvoroApplication.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/AtomicFile.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "media/AudioFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvoro;

namespace {

constexpr int recordingCount = 5000;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::filesystem::path recordingsFile(const std::string& name) { return TalvoroStore::recordingsDirectory() / name; }

void writeManifest(const RecordingManifest& manifest, const std::string& fileName = {})
{
    writeFileAtomically(recordingsFile(fileName.empty() ? RecordingManifest::manifestFileName(manifest.id) : fileName),
                        encodeManifest(manifest));
}

std::string words(std::size_t bytes)
{
    static const std::string phrase = "the quarterly numbers look better than expected so let us move on ";
    std::string text;
    text.reserve(bytes + phrase.size());
    while (text.size() < bytes) text += phrase;
    text.resize(bytes);
    return text;
}

// The ids of the crafted recordings, newest first, so they head the list.
const char* const crafted[] = {"HUGE-TITLE", "HUGE-SEGMENT", "LONG-WORD", "LONG-SPEAKER"};

void storeHostileLibrary()
{
    TalvoroStore::ensureDirectoriesExist();
    const auto now = std::chrono::system_clock::now();
    std::vector<float> tenthOfASecond(1600, 0.01f);
    for (int i = 0; i < recordingCount; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        RecordingManifest m{id, "Meeting " + std::to_string(i), now - std::chrono::hours(i + 1), std::string(id) + "_mic.wav",
                            std::nullopt, std::nullopt};
        media::WavWriter(recordingsFile(*m.micFileName), {16000, 1}, media::WavWriter::Encoding::Pcm16)
            .write(tenthOfASecond.data(), tenthOfASecond.size());
        writeManifest(m);
        if (i % 10 == 0)
            TranscriptStore::save({{0.0, 0.1, "Budget talk " + std::to_string(i), "Speaker 1"}}, id);
    }

    int minute = 0;
    auto craftedRecording = [&](const std::string& id, const std::string& title) {
        RecordingManifest m{id, title, now - std::chrono::minutes(++minute), id + "_mic.wav", std::nullopt, std::nullopt};
        media::WavWriter(recordingsFile(*m.micFileName), {16000, 1}, media::WavWriter::Encoding::Pcm16)
            .write(tenthOfASecond.data(), tenthOfASecond.size());
        writeManifest(m);
        return m;
    };
    craftedRecording("HUGE-TITLE", words(50u * 1024u * 1024u));
    craftedRecording("HUGE-SEGMENT", "A 40 MB segment");
    TranscriptStore::save({{0.0, 0.05, "Before it.", "Speaker 1"},
                           {0.05, 0.08, words(40u * 1024u * 1024u), "Speaker 2"},
                           {0.08, 0.1, "After it.", "Speaker 1"}},
                          "HUGE-SEGMENT");
    craftedRecording("LONG-WORD", "A 1 MB word");
    TranscriptStore::save({{0.0, 0.1, std::string(1024u * 1024u, 'w'), "Speaker 1"}}, "LONG-WORD");
    const auto speaker = craftedRecording("LONG-SPEAKER", "A speaker of megabytes");
    const std::string longName(5u * 1024u * 1024u, 'S');
    TranscriptStore::save({{0.0, 0.1, "Hello.", longName}, {0.0, 0.1, "Hello again.", "Speaker 2"}}, "LONG-SPEAKER");
    SpeakerLabels{{{"Speaker 2", std::string(5u * 1024u * 1024u, 'N')}}}.save(
        recordingsFile(RecordingManifest::manifestFileName(speaker.id)));

    // Broken and crafted files: each is skipped or listed once.
    const std::pair<const char*, std::string> broken[] = {
        {"not-json", "not json"},
        {"empty", ""},
        {"array", "[1,2,3]"},
        {"no-title", R"({"id":"X1","createdAt":1})"},
        {"title-number", R"({"id":"X2","title":5,"createdAt":1})"},
        {"date-string", R"({"id":"X3","title":"t","createdAt":"yesterday"})"},
        {"id-null", R"({"id":null,"title":"t","createdAt":1})"},
        {"mic-number", R"({"id":"X4","title":"t","createdAt":1,"micFileName":7})"},
        {"deep", std::string(100000, '[') + std::string(100000, ']')},
        {"truncated", R"({"id":"X5","title":"t","crea)"},
    };
    for (int copy = 0; copy < 2; ++copy)
        for (const auto& [name, bytes] : broken)
            writeFileAtomically(recordingsFile(std::string(name) + "-" + std::to_string(copy) + ".recording.json"),
                                bytes);
    for (int i = 0; i < 20; ++i) {
        // Copied manifests: another file holding a listed recording's id.
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i * 7);
        RecordingManifest copy{id, "Copy", now, std::nullopt, std::nullopt, std::nullopt};
        writeManifest(copy, "copy-" + std::to_string(i) + ".recording.json");
    }
    // A sparse terabyte manifest, a folder with a manifest's name, stray files.
    {
        const int fd = ::open(recordingsFile("TERABYTE.recording.json").c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) {
            if (::ftruncate(fd, off_t(1) << 40) != 0) std::perror("ftruncate");
            ::close(fd);
        }
    }
    std::filesystem::create_directories(recordingsFile("FOLDER.recording.json"));
    for (int i = 0; i < 10; ++i) {
        writeFileAtomically(recordingsFile("stray-" + std::to_string(i) + ".transcript.json"), "{broken");
        writeFileAtomically(recordingsFile(".left-" + std::to_string(i) + ".wav.tmp-0123456789abcdef"), "x");
    }
    // Leftovers of a killed write whose process is gone.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    for (int i = 0; i < 10; ++i)
        writeFileAtomically(recordingsFile(".P" + std::to_string(i) + "_mic.wav.unfinished-" + std::to_string(child)
                                           + "-1-0123456789abcdef"),
                            std::string(1024 * 1024, '\0'));
}

// Handles pending events as the application's running event loop does.
// Outside a running loop, processEvents alone never deletes what was given to
// deleteLater(): the Transcripts tab that the window replaces at start would
// stay alive and hold a second copy of every row.
void handleEvents(int maxMilliseconds = 0)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMilliseconds);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until nothing is pending, then paints the window.
void settleAndPaint(QWidget& window)
{
    handleEvents();
    QCoreApplication::sendPostedEvents();
    handleEvents();
    window.repaint();
}

class PaintWatch : public QObject {
public:
    qint64 at = -1;
    QElapsedTimer* clock = nullptr;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0) at = clock->elapsed();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("PULSE_SERVER", "unix:" + root + "/no-sound-server");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QElapsedTimer clock;
    clock.start();
    // Written by a child process, so its memory does not count as the
    // program's peak.
    const pid_t writer = ::fork();
    if (writer == 0) {
        storeHostileLibrary();
        ::_exit(0);
    }
    int status = 0;
    if (writer < 0 || ::waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the hostile folder could not be written\n");
        return 1;
    }
    std::printf("hostile folder: %d recordings and about 80 crafted entries, written in %.1f s\n", recordingCount,
                clock.elapsed() / 1000.0);
    std::fflush(stdout);

    int failures = 0;
    {
        QApplication app(argc, argv);
        clock.restart();
        TalvoroApplication talvoro;
        talvoro.appState().setTab(AppTab::transcripts);
        PaintWatch paint;
        paint.clock = &clock;
        talvoro.mainWindow().installEventFilter(&paint);
        talvoro.start();
        while (paint.at < 0 && clock.elapsed() < 60000) handleEvents(10);
        std::printf("start to first painted window (Transcripts tab): %lld ms (target 2000)\n",
                    static_cast<long long>(paint.at));

        TranscriptModels& model = talvoro.transcripts();
        // The Transcripts tab lists the 100 newest.
        while (model.library().recordings().size() < 100 && clock.elapsed() < 60000)
            handleEvents(10);
        settleAndPaint(talvoro.mainWindow());
        std::printf("start to painted list of %zu recordings: %lld ms (target 2000), peak memory so far %.0f MB\n",
                    model.library().recordings().size(), static_cast<long long>(clock.elapsed()), peakMegabytes());
        if (paint.at < 0 || clock.elapsed() > 2000) ++failures;

        auto* view = qobject_cast<TranscriptView*>(talvoro.mainWindow().transcriptsView());
        std::vector<std::string> ids(std::begin(crafted), std::end(crafted));
        ids.push_back("00000000-0000-4000-8000-000000000010"); // an ordinary transcribed recording
        ids.push_back("00000000-0000-4000-8000-000000000007"); // one with a copied manifest
        for (const auto& id : ids) {
            QElapsedTimer selection;
            selection.start();
            model.openTranscript().setSelectedRecordingID(QString::fromStdString(id));
            settleAndPaint(talvoro.mainWindow());
            const qint64 answered = selection.elapsed();
            // A large transcript arrives from the background, and the segment
            // list lays out its rows in batches afterwards; the window
            // answers meanwhile.
            while (model.openTranscript().isLoadingTranscript() && selection.elapsed() < 60000)
                handleEvents(10);
            QScrollBar* bar = view ? view->transcriptPane()->segmentList()->verticalScrollBar() : nullptr;
            int last = -1, stable = 0;
            while (bar && stable < 5 && selection.elapsed() < 60000) {
                handleEvents();
                stable = bar->maximum() == last ? stable + 1 : 0;
                last = bar->maximum();
            }
            std::printf("select %-38s painted in %5lld ms, rows laid out in %5lld ms (target 1000), peak %.0f MB\n",
                        id.c_str(), static_cast<long long>(answered), static_cast<long long>(selection.elapsed()),
                        peakMegabytes());
            if (answered > 1000) ++failures;
        }
    }
    std::printf("peak memory: %.0f MB (target 400)\n", peakMegabytes());
    std::fflush(stdout);
    return failures || peakMegabytes() > 400 ? 1 : 0;
}
