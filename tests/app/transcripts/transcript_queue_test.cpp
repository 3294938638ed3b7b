// The transcription queue with scripted engines and downloads: order,
// phases and their texts, cancellation and late results, failures that must
// leave everything as it was.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "Gates.h"
#include "RecordingFixtures.h"

#include "app/transcripts/TranscriptModels.h"
#include "core/Error.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/PipelineEngines.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvoro;
using talvoro::test::AudioKind;

namespace {

using talvoro::test::Gates;

// Engines whose transcriptions answer from a plan; a gated file waits until
// the test opens its gate (or, when it honours stops, until it is stopped).
class PlannedEngines : public engines::PipelineEngines {
public:
    // What transcribe does for one file name: return the segments or throw the failure as an
    // Error, and when gated, first wait on the gate named after the file.
    struct Plan {
        std::vector<Segment> segments;
        std::optional<std::string> failure;
        bool gated = false;
        bool honoursStop = true;

        // One 0–0.4 s segment with the given text, returned at once.
        static Plan answer(const std::string& text) { return {{test::makeSegment(0, 0.4, text)}, {}, false, true}; }
        // Waits for its gate; one that ignores stops finishes even when cancelled.
        static Plan gatedAnswer(const std::string& text, bool honoursStop = true)
        {
            return {{test::makeSegment(0, 0.4, text)}, {}, true, honoursStop};
        }
        // No segments; transcribe throws an Error carrying the text.
        static Plan fails(const std::string& text) { return {{}, text, false, true}; }
    };

    // The gates are shared with the test, which opens them by file name.
    explicit PlannedEngines(std::shared_ptr<Gates> gates) : gates_(std::move(gates)) {}

    // Plans are keyed by file name only, so a later plan for the same name replaces the earlier
    // one.
    void plan(const std::string& file, Plan plan)
    {
        std::lock_guard lock(mutex_);
        plans_[file] = std::move(plan);
    }

    // Records the call and copies the plan under the lock, then runs it unlocked so the test can
    // poll calls() while a gated call waits. A file with no plan gets a default Plan: no segments,
    // no failure and no gate, so it returns an empty result.
    std::vector<Segment> transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier,
                                    const std::optional<std::string>&, const std::string& speaker,
                                    std::stop_token stop) override
    {
        const std::string file = audioPath.filename().string();
        Plan plan;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("transcribe " + file);
            plan = plans_[file];
        }
        if (plan.gated) {
            // Registered before the wait, because std::stop_callback runs the lambda at once if a
            // stop was already requested, which opens the gate so the wait returns. With
            // honoursStop false the callback does nothing, and only the test's open ends the wait,
            // which models an abandoned run that still finishes.
            std::stop_callback onStop(stop, [&] {
                if (plan.honoursStop) gates_->open(file);
            });
            gates_->wait(file);
            // A stopped run that honours stops throws instead of returning its segments.
            if (plan.honoursStop && stop.stop_requested()) throw Error("stopped", "stopped");
        }
        if (plan.failure) throw Error(*plan.failure, *plan.failure);
        // Each segment takes the speaker the caller passed, so tests see the label the queue chose
        // for the track, such as "Me".
        for (auto& segment : plan.segments) segment.speaker = speaker;
        return plan.segments;
    }

    // One segment over 0–1000 s labelled "Speaker 1", long enough to cover any short fixture.
    std::vector<Segment> diarize(const std::filesystem::path&, std::stop_token) override
    {
        record("diarize");
        return {test::makeSegment(0, 1000, "", "Speaker 1")};
    }
    void prepareModel(models::WhisperModelTier tier) override
    {
        record("prepareModel " + std::string(models::rawValue(tier)));
    }
    // The scripted download is copied under the lock and called outside it, so a download blocked
    // on its gate never holds the mutex.
    void prepareDiarizer(const models::DownloadProgress& progress) override
    {
        record("prepareDiarizer");
        std::function<void(const models::DownloadProgress&)> download;
        {
            std::lock_guard lock(mutex_);
            download = diarizerDownload_;
        }
        if (download) download(progress);
    }
    // What preparing the speaker detection does besides, e.g. a scripted
    // download that reports progress.
    void setDiarizerDownload(std::function<void(const models::DownloadProgress&)> download)
    {
        std::lock_guard lock(mutex_);
        diarizerDownload_ = std::move(download);
    }

    // Returns a copy taken under the lock, so the test thread reads a whole list while the worker
    // appends.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Exact match against the recorded calls.
    bool called(const std::string& call) const
    {
        auto list = calls();
        return std::find(list.begin(), list.end(), call) != list.end();
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    std::shared_ptr<Gates> gates_;
    // Mutable so the const calls() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Plan> plans_;
    std::vector<std::string> calls_;
    std::function<void(const models::DownloadProgress&)> diarizerDownload_;
};

// State the service callbacks share with the test. The callbacks run off the test thread and lock
// mutex, and downloads counts the calls to downloadModel.
struct Storage {
    std::mutex mutex;
    bool modelDownloaded = true;
    bool diarizerPresent = true;
    int downloads = 0;
};

std::chrono::system_clock::time_point minutesAgo(int minutes)
{
    return std::chrono::system_clock::now() - std::chrono::minutes(minutes);
}

std::filesystem::path recordingFile(const std::string& name) { return TalvoroStore::recordingsDirectory() / name; }

// An own recording: a tone on the microphone, a silent system track.
RecordingManifest ownRecording(const std::string& id, int minutes)
{
    // Returns the saved manifest; its title is "Call " plus the id, which failure messages quote.
    test::makeAudio(recordingFile(id + "_mic.wav"), AudioKind::pcm16Wav, 0.5);
    test::makeAudio(recordingFile(id + "_system.wav"), AudioKind::silentWav, 0.5);
    return test::saveRecording(id, "Call " + id, minutesAgo(minutes), id + "_mic.wav", id + "_system.wav");
}

// Whole-file contents, compared before and after a run to show the file was not rewritten.
std::string fileBytes(const std::filesystem::path& path) { return test::readFile(path); }

} // namespace

// init gives every test fresh gates, engines, storage and environment. Each test builds its
// TranscriptModels as a local, so it is destroyed before cleanup runs.
class TranscriptQueueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppTestEnvironment> env;
    std::shared_ptr<Gates> gates;
    std::shared_ptr<PlannedEngines> engines;
    std::shared_ptr<Storage> storage;

    // Wires the scripted engines into the pipeline and answers the model and speaker-detection
    // checks from storage. The lambdas hold their own shared_ptr copies of storage and gates.
    // downloadModel counts itself, waits on the "download" gate, reports 0.5 and then 1.0, and
    // only then marks the model present.
    std::unique_ptr<TranscriptModels> makeModel()
    {
        engines::TranscriptionServices services;
        services.pipeline = engines::TranscriptionPipeline(engines);
        auto store = storage;
        auto gate = gates;
        // Both presence checks read storage under its lock, so a flag set by a download callback
        // is seen by the next check.
        services.isModelDownloaded = [store](models::WhisperModelTier) {
            std::lock_guard lock(store->mutex);
            return store->modelDownloaded;
        };
        services.downloadModel = [store, gate](models::WhisperModelTier, const models::DownloadProgress& progress) {
            {
                std::lock_guard lock(store->mutex);
                ++store->downloads;
            }
            gate->wait("download");
            progress(0.5);
            progress(1.0);
            std::lock_guard lock(store->mutex);
            store->modelDownloaded = true;
        };
        services.diarizerModelsDownloaded = [store] {
            std::lock_guard lock(store->mutex);
            return store->diarizerPresent;
        };
        return std::make_unique<TranscriptModels>(std::move(services));
    }

private slots:
    void init()
    {
        env = std::make_unique<test::AppTestEnvironment>();
        gates = std::make_shared<Gates>();
        // The engines hold the same gates the download callbacks wait on.
        engines = std::make_shared<PlannedEngines>(gates);
        storage = std::make_shared<Storage>();
    }

    // Only engines and the environment are reset here; gates and storage are replaced by the next
    // init.
    void cleanup()
    {
        engines.reset();
        env.reset();
    }

    // The status line through a first run that downloads everything, and a
    // second one that finds the model present and needs no speakers.
    void phaseTextsFollowTheRun()
    {
        test::makeAudio(recordingFile("IMP_import.wav"), AudioKind::pcm16Wav, 0.5);
        test::saveRecording("IMP", "Imported", minutesAgo(2), std::nullopt, std::nullopt, "IMP_import.wav");
        ownRecording("OWN", 1);
        engines->plan("IMP_import.wav", PlannedEngines::Plan::answer("hello there"));
        engines->plan("OWN_mic.wav", PlannedEngines::Plan::answer("my own words"));
        // The first run must download both the model and speaker detection.
        storage->modelDownloaded = false;
        storage->diarizerPresent = false;
        // The speaker-detection download reports in fine steps, as a fetcher
        // does per received block; the status line moves by whole percents.
        auto store = storage;
        auto gate = gates;
        engines->setDiarizerDownload([store, gate](const models::DownloadProgress& progress) {
            {
                std::lock_guard lock(store->mutex);
                // Already present: there is nothing to download or report.
                if (store->diarizerPresent) return;
            }
            gate->wait("diarizer download");
            // 2,001 reports rise from 0.25 to 1.0 in steps of 0.000375 and cover every whole
            // percent from 25 to 100.
            for (int step = 0; step <= 2000; ++step) progress(0.25 + 0.75 * step / 2000.0);
            std::lock_guard lock(store->mutex);
            store->diarizerPresent = true;
        });

        auto model = makeModel();
        QStringList lines;
        // Collects each change of the phase text, skipping repeats and a leading empty text, so
        // the list reads as the sequence shown on screen.
        connect(&model->queue(), &TranscriptionQueue::phaseChanged, this, [&] {
            const QString line = model->queue().phaseDescription();
            if (lines.isEmpty() ? !line.isEmpty() : lines.last() != line) lines << line;
        });
        int fractionChanges = 0;
        connect(&model->queue(), &TranscriptionQueue::downloadFractionChanged, this, [&] { ++fractionChanges; });
        model->library().refreshRecordings();
        model->queue().enqueueTranscription(QStringLiteral("IMP"));
        // The download callback has started and is blocked on its gate.
        QTRY_VERIFY(gates->reached("download"));
        // The phase reaches the model by a queued call, maybe after the gate.
        QTRY_COMPARE(model->queue().phaseDescription(), QStringLiteral("Downloading model (0 %)"));
        gates->open("download");
        QTRY_VERIFY_WITH_TIMEOUT(gates->reached("diarizer download"), 10000);
        // Until the download reports, no percentage is known.
        QTRY_COMPARE(model->queue().phaseDescription(), QStringLiteral("Downloading speaker detection…"));
        QVERIFY(!model->queue().downloadFraction());
        // Counting restarts here, so only the speaker-detection stage is measured.
        fractionChanges = 0;
        gates->open("diarizer download");
        QTRY_VERIFY_WITH_TIMEOUT(!model->queue().transcribingID(), 10000);
        // The expected sequence is the model download at 0, 50 and 100 %, then preparation, then
        // speaker detection first without and then with a percentage. Transcription follows, and
        // an empty text once the run ends.
        QStringList expected{QStringLiteral("Downloading model (0 %)"), QStringLiteral("Downloading model (50 %)"),
                             QStringLiteral("Downloading model (100 %)"), QStringLiteral("Preparing model…"),
                             QStringLiteral("Downloading speaker detection…")};
        for (int percent = 25; percent <= 100; ++percent)
            expected << QStringLiteral("Downloading speaker detection (%1 %)").arg(percent);
        expected << QStringLiteral("Transcribing…") << QString();
        QCOMPARE(lines, expected);
        // 2,001 reports reach the main thread as one change per percent
        // (76), then the clearing at the stage's end and at the run's end.
        QCOMPARE(fractionChanges, 76 + 2);
        QVERIFY(!model->openTranscript().errorMessage());
        QVERIFY(!model->queue().downloadFraction());
        QCOMPARE(TranscriptStore::load("IMP")->front().text, std::string("hello there"));

        lines.clear();
        // On the second run the model is present, so no download line appears.
        model->queue().enqueueTranscription(QStringLiteral("OWN"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->queue().transcribingID(), 10000);
        QCOMPARE(lines, (QStringList{QStringLiteral("Preparing model…"), QStringLiteral("Transcribing…"), QString()}));
        // The model was downloaded once, by the first run.
        QCOMPARE(storage->downloads, 1);
        // The microphone alone needs no speaker detection.
        auto calls = engines->calls();
        QCOMPARE(std::count(calls.begin(), calls.end(), std::string("prepareDiarizer")), 1);
        // The microphone's segments carry the "Me" label passed to transcribe.
        QCOMPARE(TranscriptStore::load("OWN")->front().speaker, std::string("Me"));
    }

    // Three recordings 3, 2 and 1 minutes old, each with a gated answer; A and B are enqueued
    // twice.
    void queueRunsInOrderWithoutDuplicates()
    {
        for (auto [id, age] : {std::pair{"A", 3}, {"B", 2}, {"C", 1}}) {
            ownRecording(id, age);
            engines->plan(std::string(id) + "_mic.wav", PlannedEngines::Plan::gatedAnswer(std::string("text ") + id));
        }
        auto model = makeModel();
        model->library().refreshRecordings();
        // The repeats of A and B arrive while A runs and B waits, and are dropped.
        for (const char* id : {"A", "B", "C", "A", "B"}) model->queue().enqueueTranscription(QString::fromLatin1(id));
        QTRY_VERIFY(engines->called("transcribe A_mic.wav"));
        QCOMPARE(model->queue().transcribingID(), std::optional<QString>(QStringLiteral("A")));
        // Queued in enqueue order, with no repeats.
        QCOMPARE(model->queue().queuedIDs(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));

        gates->open("A_mic.wav");
        QTRY_COMPARE(model->queue().transcribingID(), std::optional<QString>(QStringLiteral("B")));
        QCOMPARE(model->queue().queuedIDs(), QStringList{QStringLiteral("C")});
        gates->open("B_mic.wav");
        gates->open("C_mic.wav");
        QTRY_VERIFY_WITH_TIMEOUT(!model->queue().transcribingID() && model->queue().queuedIDs().isEmpty(), 10000);

        // Keeps the calls starting with "transcribe "; rfind at position 0 checks only the prefix.
        std::vector<std::string> order;
        for (const auto& call : engines->calls())
            if (call.rfind("transcribe ", 0) == 0) order.push_back(call);
        QCOMPARE(order, (std::vector<std::string>{"transcribe A_mic.wav", "transcribe B_mic.wav", "transcribe C_mic.wav"}));
        QCOMPARE(model->library().transcribedIDs(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        QCOMPARE(model->library().untranscribedCount(), 0);
        // The search finds a saved run at once.
        model->library().setSearchText(QStringLiteral("TEXT B"));
        QCOMPARE(model->library().filteredRecordings().size(), std::size_t(1));
    }

    // An abandoned run that still finishes writes nothing and leaves the
    // next run's phase and id alone.
    void cancelledRunNeverWrites()
    {
        // OLD ignores stops, so after the cancel its call keeps waiting until the test opens its
        // gate; NEW honours stops.
        ownRecording("OLD", 2);
        ownRecording("NEW", 1);
        engines->plan("OLD_mic.wav", PlannedEngines::Plan::gatedAnswer("stale words", false));
        engines->plan("NEW_mic.wav", PlannedEngines::Plan::gatedAnswer("fresh words"));
        auto model = makeModel();
        model->library().refreshRecordings();
        model->openTranscript().setSelectedRecordingID(QStringLiteral("OLD"));

        model->queue().enqueueTranscription(QStringLiteral("OLD"));
        QTRY_VERIFY(engines->called("transcribe OLD_mic.wav"));
        // Cancel clears the phase and id at once, without waiting for the worker.
        model->queue().cancelTranscription();
        QCOMPARE(model->queue().phaseDescription(), QString());
        QVERIFY(!model->queue().transcribingID());

        model->queue().enqueueTranscription(QStringLiteral("NEW"));
        QTRY_VERIFY(engines->called("transcribe NEW_mic.wav"));
        QTRY_COMPARE(model->queue().phase(), TranscriptionQueue::Phase::transcribing);
        // The abandoned run now returns its segments while NEW is running, and the 300 ms wait
        // gives that late result time to arrive.
        gates->open("OLD_mic.wav");
        QTest::qWait(300);
        QVERIFY(!TranscriptStore::exists("OLD"));
        // OLD is still the open transcript, yet the late result does not appear there.
        QVERIFY(model->openTranscript().segments().empty());
        QCOMPARE(model->queue().transcribingID(), std::optional<QString>(QStringLiteral("NEW")));
        QCOMPARE(model->queue().phase(), TranscriptionQueue::Phase::transcribing);
        QVERIFY(!model->openTranscript().errorMessage());

        gates->open("NEW_mic.wav");
        QTRY_VERIFY(!model->queue().transcribingID());
        QVERIFY(TranscriptStore::exists("NEW"));
        QVERIFY(!model->library().isTranscribed(QStringLiteral("OLD")));
    }

    // Cancelling while the model downloads clears the fraction at once. The download finishing
    // later reports no progress, and the run never reaches transcription.
    void cancelDuringDownloadDropsProgress()
    {
        ownRecording("DL", 1);
        engines->plan("DL_mic.wav", PlannedEngines::Plan::answer("words"));
        storage->modelDownloaded = false;
        auto model = makeModel();
        model->library().refreshRecordings();
        model->queue().enqueueTranscription(QStringLiteral("DL"));
        QTRY_VERIFY(gates->reached("download"));
        // The fraction is 0.0 as soon as the download stage begins, before any report.
        QTRY_COMPARE(model->queue().downloadFraction(), std::optional<double>(0.0));
        model->queue().cancelTranscription();
        QVERIFY(!model->queue().downloadFraction());
        gates->open("download");
        // Time for the released download to finish and for any progress from it to arrive.
        QTest::qWait(300);
        QVERIFY(!model->queue().downloadFraction());
        // Idle: no run follows the cancelled one.
        QCOMPARE(model->queue().phase(), TranscriptionQueue::Phase::idle);
        QVERIFY(!engines->called("transcribe DL_mic.wav"));
        QVERIFY(!TranscriptStore::exists("DL"));
        QVERIFY(!model->openTranscript().errorMessage());
    }

    // A failed run keeps the earlier transcript and speaker names, on disk and
    // on screen, and the queue goes on.
    void failedRunLeavesEverythingAsItWas()
    {
        ownRecording("KEEP", 2);
        ownRecording("NEXT", 1);
        // The stored text carries a marker and quotes, and the open transcript shows it as plain
        // "earlier text", as checked after selecting it.
        const std::vector<Segment> earlier{test::makeSegment(0, 1, "<|en|>\"earlier text\"", "Speaker 1")};
        TranscriptStore::save(earlier, "KEEP");
        const auto manifestPath = TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName("KEEP");
        // Names Speaker 1 as Dana in the sidecar next to KEEP's manifest.
        SpeakerLabels{{{"Speaker 1", "Dana"}}}.save(manifestPath);
        // Byte copies of both files before the run.
        const std::string transcriptBefore = fileBytes(TranscriptStore::filePath("KEEP"));
        const std::string namesBefore = fileBytes(SpeakerLabels::sidecarPath(manifestPath));
        engines->plan("KEEP_mic.wav", PlannedEngines::Plan::fails("The decoder gave up."));
        engines->plan("NEXT_mic.wav", PlannedEngines::Plan::answer("next words"));

        auto model = makeModel();
        model->library().refreshRecordings();
        model->openTranscript().setSelectedRecordingID(QStringLiteral("KEEP"));
        QCOMPARE(model->openTranscript().segments().front().text, std::string("earlier text"));
        model->queue().enqueueTranscription(QStringLiteral("KEEP"));
        model->queue().enqueueTranscription(QStringLiteral("NEXT"));
        // KEEP fails first, and NEXT still runs and saves after it.
        QTRY_VERIFY_WITH_TIMEOUT(!model->queue().transcribingID() && model->queue().queuedIDs().isEmpty(), 10000);

        // KEEP is the open recording, so the message carries no title.
        QCOMPARE(model->openTranscript().errorMessage(), std::optional<QString>(QStringLiteral("Transcription failed: The decoder gave up.")));
        QCOMPARE(fileBytes(TranscriptStore::filePath("KEEP")), transcriptBefore);
        QCOMPARE(fileBytes(SpeakerLabels::sidecarPath(manifestPath)), namesBefore);
        QCOMPARE(model->openTranscript().segments().front().text, std::string("earlier text"));
        QCOMPARE(model->openTranscript().speakerRenames().at("Speaker 1"), std::string("Dana"));
        QVERIFY(TranscriptStore::exists("NEXT"));
    }

    // A failure shown under another recording names the one that failed.
    void failureOfAnotherRecordingNamesIt()
    {
        ownRecording("SHOWN", 2);
        ownRecording("BROKEN", 1);
        engines->plan("BROKEN_mic.wav", PlannedEngines::Plan::fails("The decoder gave up."));
        auto model = makeModel();
        model->library().refreshRecordings();
        model->openTranscript().setSelectedRecordingID(QStringLiteral("SHOWN"));
        model->queue().enqueueTranscription(QStringLiteral("BROKEN"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->queue().transcribingID(), 10000);
        QCOMPARE(model->openTranscript().errorMessage(),
                 std::optional<QString>(QStringLiteral("Transcription of “Call BROKEN” failed: The decoder gave up.")));
    }

    // Both tracks are silent, so the run fails with the empty-recording error before any download
    // or engine call, even though the model is missing.
    void silentRecordingFailsBeforeAnyDownload()
    {
        test::makeAudio(recordingFile("QUIET_mic.wav"), AudioKind::silentWav, 0.5);
        test::makeAudio(recordingFile("QUIET_system.wav"), AudioKind::silentWav, 0.5);
        test::saveRecording("QUIET", "Quiet", minutesAgo(1), "QUIET_mic.wav", "QUIET_system.wav");
        storage->modelDownloaded = false;
        auto model = makeModel();
        model->library().refreshRecordings();
        model->queue().enqueueTranscription(QStringLiteral("QUIET"));
        QTRY_VERIFY(!model->queue().transcribingID());
        // The expected text is built from the same error kind's userMessage, so the check follows
        // its wording.
        const engines::TranscriptionPipelineError empty(engines::TranscriptionPipelineError::Kind::emptyRecording);
        QCOMPARE(model->openTranscript().errorMessage(),
                 std::optional<QString>(QStringLiteral("Transcription failed: ") + QString::fromStdString(empty.userMessage())));
        QCOMPARE(storage->downloads, 0);
        QVERIFY(engines->calls().empty());
    }

    // A directory at the transcript's path makes the save fail. The new segments still show, but
    // the recording does not count as transcribed.
    void saveFailureShowsTheNewTranscript()
    {
        ownRecording("RO", 1);
        engines->plan("RO_mic.wav", PlannedEngines::Plan::answer("unsaved words"));
        auto model = makeModel();
        model->library().refreshRecordings();
        model->openTranscript().setSelectedRecordingID(QStringLiteral("RO"));
        // A folder where the transcript file must go.
        std::filesystem::create_directories(TranscriptStore::filePath("RO") / "blocker");
        model->queue().enqueueTranscription(QStringLiteral("RO"));
        QTRY_VERIFY(!model->queue().transcribingID());
        QVERIFY(model->openTranscript().errorMessage());
        QVERIFY2(model->openTranscript().errorMessage()->startsWith(QStringLiteral("Transcript could not be saved: ")),
                 qPrintable(*model->openTranscript().errorMessage()));
        QCOMPARE(model->openTranscript().segments().front().text, std::string("unsaved words"));
        QVERIFY(!model->library().isTranscribed(QStringLiteral("RO")));
    }

    // The shared state names the recording; it counts as captured only while
    // the recording process is alive.
    void captureInProgressIsRefusedOnlyWhileItsProcessLives_data()
    {
        QTest::addColumn<int>("pid"); // 0: the state names no process
        QTest::addColumn<bool>("refused");
        // The forked child exits at once and waitpid reaps it, so its id names no running process.
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0); // a process id that no longer runs
        // The test's own process id stands for a live recorder.
        QTest::newRow("live recorder") << static_cast<int>(getpid()) << true;
        QTest::newRow("recorder gone") << static_cast<int>(child) << false;
        QTest::newRow("no process named") << 0 << false;
    }

    void captureInProgressIsRefusedOnlyWhileItsProcessLives()
    {
        QFETCH(int, pid);
        QFETCH(bool, refused);
        ownRecording("LIVE", 2);
        ownRecording("DONE", 1);
        engines->plan("LIVE_mic.wav", PlannedEngines::Plan::gatedAnswer("x"));
        engines->plan("DONE_mic.wav", PlannedEngines::Plan::gatedAnswer("y"));
        // Shared recording state that names LIVE's microphone file as being recorded; processID
        // stays unset for the row with 0.
        TalvoroStore::RecordingState state;
        state.isRecording = true;
        state.currentFilePath = recordingFile("LIVE_mic.wav").string();
        state.startedBy = "app";
        if (pid != 0) state.processID = pid;
        TalvoroStore::writeState(state);

        auto model = makeModel();
        model->library().refreshRecordings();
        model->queue().enqueueTranscription(QStringLiteral("LIVE"));
        if (refused) {
            QCOMPARE(model->openTranscript().errorMessage(),
                     std::optional<QString>(QStringLiteral("This recording is still running — stop it before transcribing.")));
            QVERIFY(!model->queue().transcribingID());
            // Transcribe-all skips the live recording, starts DONE and clears the refusal message.
            model->library().transcribeAllUntranscribed();
            QCOMPARE(model->queue().transcribingID(), std::optional<QString>(QStringLiteral("DONE")));
            QVERIFY(model->queue().queuedIDs().isEmpty());
            QVERIFY(!model->openTranscript().errorMessage());
        } else {
            QVERIFY(!model->openTranscript().errorMessage());
            QCOMPARE(model->queue().transcribingID(), std::optional<QString>(QStringLiteral("LIVE")));
        }
        // Both plans honour stops, so cancelling ends the gated run, and the short wait lets it
        // finish before cleanup.
        model->queue().cancelTranscription();
        QTest::qWait(100);
    }

    // GONE's manifest is removed while FIRST runs, and the queue then skips GONE without calling
    // transcribe or showing an error.
    void deletedWhileQueuedIsSkipped()
    {
        ownRecording("FIRST", 2);
        ownRecording("GONE", 1);
        engines->plan("FIRST_mic.wav", PlannedEngines::Plan::gatedAnswer("x"));
        auto model = makeModel();
        model->library().refreshRecordings();
        model->queue().enqueueTranscription(QStringLiteral("FIRST"));
        model->queue().enqueueTranscription(QStringLiteral("GONE"));
        QTRY_VERIFY(engines->called("transcribe FIRST_mic.wav"));
        std::filesystem::remove(TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName("GONE"));
        gates->open("FIRST_mic.wav");
        QTRY_VERIFY(!model->queue().transcribingID() && model->queue().queuedIDs().isEmpty());
        QVERIFY(!engines->called("transcribe GONE_mic.wav"));
        QVERIFY(!model->openTranscript().errorMessage());
    }
};

// A test main without widgets, since the queue tests open no windows.
QTEST_GUILESS_MAIN(TranscriptQueueTest)
#include "transcript_queue_test.moc"
