// The Whisper tab's model with a fetcher that writes a small checkpoint:
// rows, progress on the main thread, a late report after the end, the model
// released mid-download, failures, deletion, the size texts.
#include "AppTestEnvironment.h"
#include "Gates.h"
#include "Files.h"
#include "core/ByteCountText.h"
#include "app/settings/WhisperPane.h"
#include "app/settings/WhisperSettingsModel.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "core/TalvoroStore.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using talvoro::ModelChoice;
using talvoro::WhisperSettingsModel;

namespace {

// Writes the four entries of a complete model (1000 + 3 * 10 bytes).
fs::path writeCheckpoint(const fs::path& folder)
{
    fs::create_directories(folder);
    talvoro::test::writeFile(folder / "model.safetensors", std::string(1000, 'w'));
    for (const char* name : {"tokenizer.json", "generation_config.json", "config.json"})
        talvoro::test::writeFile(folder / name, std::string(10, '{'));
    return folder;
}

// Searches the rows by choice and returns a reference into statuses(); it throws when no row
// matches, for example before refresh() has filled the list, so a test never reads a row that
// isn't there.
const WhisperSettingsModel::ModelStatus& row(const WhisperSettingsModel& model, ModelChoice choice)
{
    for (const auto& status : model.statuses())
        if (status.choice == choice) return status;
    throw std::runtime_error("no row");
}

} // namespace

// Each slot runs inside AppTestEnvironment env, and init() empties the models folder first, so
// every test starts with no tier downloaded.
class WhisperSettingsTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

private slots:
    // Runs before every test function; removing the whole models folder means no earlier test's
    // checkpoint can make a row show as downloaded.
    void init() { fs::remove_all(WhisperSettingsModel::modelsFolder()); }

    // Decimal units: 12345678 bytes gives 12.3 MB and 1234567890 gives 1.23 GB, but kilobytes are
    // whole (12345 gives 12 KB). Whole values drop the decimals (3 GB). Zero reads "Zero KB", not
    // "0 bytes", and one byte is singular. 999960000 bytes is 999.96 MB, which would round to 1000
    // MB, so it is shown as 1 GB.
    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "Zero KB";
        QTest::newRow("one byte") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("kilobytes") << qint64(12345) << "12 KB";
        QTest::newRow("megabytes") << qint64(12345678) << "12.3 MB";
        QTest::newRow("gigabytes") << qint64(1234567890) << "1.23 GB";
        QTest::newRow("whole gigabytes") << qint64(3000000000) << "3 GB";
        QTest::newRow("rounds up into the next unit") << qint64(999960000) << "1 GB";
    }

    // Each row from sizeTexts_data is checked against fileSizeText's output.
    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(talvoro::fileSizeText(bytes)), text);
    }

    // The fetcher only returns its folder and is never called here. Rows exist only after
    // refresh(), always as fast, balanced and best. A row that isn't downloaded shows the
    // approximate download size. A downloaded row built with both optionals empty shows "on disk"
    // instead of a size.
    void rowsInOrderWithApproximateSizes()
    {
        auto model = WhisperSettingsModel::create([](auto, const fs::path& folder, auto&) { return folder; });
        QVERIFY(model->statuses().empty());
        model->refresh();
        QCOMPARE(model->statuses().size(), size_t(3));
        QCOMPARE(model->statuses()[0].choice, ModelChoice::fast);
        QCOMPARE(model->statuses()[1].choice, ModelChoice::balanced);
        QCOMPARE(model->statuses()[2].choice, ModelChoice::best);
        QCOMPARE(WhisperSettingsModel::subtitle(model->statuses()[0]), "whisper small · ≈ 1 GB download");
        QCOMPARE(WhisperSettingsModel::subtitle(model->statuses()[2]), "whisper large-v3_turbo · ≈ 1.6 GB download");
        QCOMPARE(WhisperSettingsModel::subtitle({ModelChoice::balanced, true, std::nullopt, std::nullopt}),
                 "whisper medium · on disk");
    }

    // The fetcher reports 0.5 and then blocks on the "download" gate until the test opens it, so
    // the running state can be inspected. The calls counter shows whether a second press started
    // another fetch.
    void downloadReportsProgressAndEndsDownloaded()
    {
        auto gates = std::make_shared<talvoro::test::Gates>();
        std::atomic<int> calls{0};
        auto model = WhisperSettingsModel::create([gates, &calls](auto, const fs::path& folder,
                                                                 const talvoro::models::DownloadProgress& progress) {
            ++calls;
            progress(0.5);
            gates->wait("download");
            return writeCheckpoint(folder);
        });
        model->refresh();
        model->download(ModelChoice::fast);
        // A plain QCOMPARE, not QTRY: download() itself sets progress to 0.0 before returning,
        // while the 0.5 report arrives later.
        QCOMPARE(row(*model, ModelChoice::fast).downloadProgress, std::optional<double>(0.0));
        QTRY_COMPARE(row(*model, ModelChoice::fast).downloadProgress, std::optional<double>(0.5));
        // A refresh keeps the running download's progress; a second press
        // starts nothing.
        model->refresh();
        QCOMPARE(row(*model, ModelChoice::fast).downloadProgress, std::optional<double>(0.5));
        model->download(ModelChoice::fast);
        gates->open("download");
        QTRY_VERIFY(!row(*model, ModelChoice::fast).downloadProgress.has_value());
        // One call after two presses: a download() for a tier that is already running does
        // nothing.
        QCOMPARE(calls.load(), 1);
        QVERIFY(row(*model, ModelChoice::fast).isDownloaded);
        // 1030 is writeCheckpoint's 1000 + 3 × 10 bytes, summed from the files on disk.
        QCOMPARE(row(*model, ModelChoice::fast).sizeOnDisk, std::optional<std::int64_t>(1030));
        // 1030 bytes rounds to "1 KB", and a downloaded row shows its size on disk without the ≈
        // download wording.
        QCOMPARE(WhisperSettingsModel::subtitle(row(*model, ModelChoice::fast)), "whisper small · 1 KB");

        // Deleting twice: the second call finds nothing and must leave errorMessage empty.
        model->deleteModel(ModelChoice::fast);
        QVERIFY(!row(*model, ModelChoice::fast).isDownloaded);
        model->deleteModel(ModelChoice::fast); // nothing there: no error
        QCOMPARE(model->errorMessage(), std::optional<QString>());
    }

    // The detached thread sends 0.9 about 300 ms after the fetcher has already returned. The done
    // flag is held by a shared_ptr so that it outlives both the fetcher and the test. The test
    // waits for done, then lets the queued report run, and checks that the row stays without
    // progress, even after a refresh.
    void lateProgressNeverRevivesAFinishedRow()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto model = WhisperSettingsModel::create([done](auto, const fs::path& folder,
                                                         const talvoro::models::DownloadProgress& progress) {
            // A report that arrives after the download has returned.
            std::thread([progress, done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                progress(0.9);
                *done = true;
            }).detach();
            return writeCheckpoint(folder);
        });
        model->refresh();
        model->download(ModelChoice::balanced);
        QTRY_VERIFY(row(*model, ModelChoice::balanced).isDownloaded);
        QTRY_VERIFY(done->load());
        QTest::qWait(100); // let the queued report run
        QVERIFY(!row(*model, ModelChoice::balanced).downloadProgress.has_value());
        model->refresh();
        QVERIFY(!row(*model, ModelChoice::balanced).downloadProgress.has_value());
    }

    // The model is released while the fetcher is still blocked. The weak_ptr shows that the
    // running download keeps it alive until the fetch ends, and that it is freed afterwards.
    void modelReleasedMidDownloadLivesUntilTheEnd()
    {
        auto gates = std::make_shared<talvoro::test::Gates>();
        auto model = WhisperSettingsModel::create([gates](auto, const fs::path& folder,
                                                          const talvoro::models::DownloadProgress& progress) {
            gates->wait("download");
            progress(0.7); // the window is gone by now
            return writeCheckpoint(folder);
        });
        std::weak_ptr<WhisperSettingsModel> watch = model;
        model->refresh();
        model->download(ModelChoice::best);
        model.reset(); // the settings window closed
        QVERIFY(!watch.expired());
        gates->open("download");
        QTRY_VERIFY(watch.expired());
        // The model is gone by now, so ModelStore is asked directly. Best maps to the largeV3Turbo
        // tier.
        QVERIFY(talvoro::models::ModelStore::isDownloaded(talvoro::models::WhisperModelTier::largeV3Turbo));
    }

    void failureShowsTheReasonUntilTheNextDownload()
    {
        std::atomic<bool> fail{true};
        auto model = WhisperSettingsModel::create([&fail](auto, const fs::path& folder, auto&) {
            if (fail) throw std::runtime_error("the hub is unreachable");
            return writeCheckpoint(folder);
        });
        model->refresh();
        model->download(ModelChoice::fast);
        QTRY_COMPARE(model->errorMessage(), std::optional<QString>("Download failed: the hub is unreachable"));
        QVERIFY(!row(*model, ModelChoice::fast).downloadProgress.has_value());
        QVERIFY(!row(*model, ModelChoice::fast).isDownloaded);
        fail = false;
        model->download(ModelChoice::fast);
        QCOMPARE(model->errorMessage(), std::optional<QString>());
        QTRY_VERIFY(row(*model, ModelChoice::fast).isDownloaded);
    }

    // The Download button against a hub that refuses the connection: the red
    // line tells why, and the models folder holds what it held before.
    void refusedDownloadLeavesNoFoldersBehind_data()
    {
        QTest::addColumn<bool>("repositoryExisted");
        QTest::newRow("nothing there before") << false;
        QTest::newRow("the repository folder there before") << true;
    }

    // Snapshots the tree under the app support folder before the attempt. After the refused
    // download, the same tree must remain: no partial folders are added, and an existing
    // repository folder and notes.txt are kept.
    void refusedDownloadLeavesNoFoldersBehind()
    {
        QFETCH(bool, repositoryExisted);
        namespace WM = talvoro::models::ModelStore;
        if (repositoryExisted) {
            fs::create_directories(WM::repositoryFolder());
            talvoro::test::writeFile(WM::downloadBase() / "notes.txt", "mine");
        }
        const auto before = talvoro::test::folderTree(talvoro::TalvoroStore::appSupportDirectory());
        talvoro::models::HubSettings refusing;
        // Port 1 on loopback, so the connection is refused quickly instead of timing out.
        refusing.endpoint = "https://127.0.0.1:1"; // nothing listens there
        talvoro::TranscriptionQueue choices{talvoro::engines::TranscriptionServices::standard()};
        talvoro::WhisperPane pane(choices, WhisperSettingsModel::create(WM::hubFetcher(refusing)));
        pane.resize(560, 560);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QPushButton* download = nullptr;
        for (auto* button : pane.findChildren<QPushButton*>())
            if (button->accessibleName() == "Download Fast model") download = button;
        QVERIFY(download && download->isVisible());
        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_VERIFY(pane.model().errorMessage().has_value());
        QVERIFY2(pane.model().errorMessage()->startsWith("Download failed: "), qPrintable(*pane.model().errorMessage()));
        // Waits until the download has fully ended before the tree is compared, so no step that is
        // still running can change the folder afterwards.
        QTRY_VERIFY(!pane.model().isDownloading(ModelChoice::fast));
        QCOMPARE(talvoro::test::folderTree(talvoro::TalvoroStore::appSupportDirectory()), before);
        QTest::qWait(50);
        talvoro::test::saveScreenshot(pane, repositoryExisted ? "settings-whisper-refused-existing" : "settings-whisper-refused");
    }

    // Only the medium tier, which is the Balanced choice, reports 0.4 and then blocks. The other
    // tiers write their checkpoint at once. The pane lives in the inner scope, so the blocked
    // download outlives it.
    void paneShowsRowsAndDrivesThePickers()
    {
        auto gates = std::make_shared<talvoro::test::Gates>();
        talvoro::TranscriptionQueue choices{talvoro::engines::TranscriptionServices::standard()};
        auto model = WhisperSettingsModel::create([gates](auto tier, const fs::path& folder,
                                                          const talvoro::models::DownloadProgress& progress) {
            if (tier == talvoro::models::WhisperModelTier::medium) {
                progress(0.4);
                gates->wait("download");
            }
            return writeCheckpoint(folder);
        });
        {
            talvoro::WhisperPane pane(choices, model);
            pane.resize(560, 560);
            pane.show();
            QVERIFY(QTest::qWaitForWindowExposed(&pane));
            QCOMPARE(model->statuses().size(), size_t(3)); // showing refreshed it
            // findChild gives a fallback; the loop then picks the button by its accessible name.
            auto* fastDownload = pane.findChild<QPushButton*>();
            for (auto* button : pane.findChildren<QPushButton*>())
                if (button->accessibleName() == "Download Fast model") fastDownload = button;
            fastDownload->click();
            QTRY_VERIFY(row(*model, ModelChoice::fast).isDownloaded);
            for (auto* button : pane.findChildren<QPushButton*>())
                if (button->accessibleName() == "Download Balanced model") button->click();
            QTRY_COMPARE(row(*model, ModelChoice::balanced).downloadProgress, std::optional<double>(0.4));
            QTest::qWait(50);
            talvoro::test::saveScreenshot(pane, "settings-whisper");

            auto* picker = pane.findChild<QComboBox*>();
            for (auto* combo : pane.findChildren<QComboBox*>())
                if (combo->accessibleName() == "Default model") picker = combo;
            QCOMPARE(picker->count(), 3);
            QCOMPARE(picker->itemText(2), QString("Best (large-v3_turbo)"));
            picker->setCurrentIndex(2);
            // setCurrentIndex never emits activated, the signal a user's pick sends, so it is
            // emitted here for the queue's choice to follow.
            emit picker->activated(2);
            QCOMPARE(choices.modelChoice(), ModelChoice::best);
        }
        // The pane is gone; the download still ends and updates the model.
        gates->open("download");
        QTRY_VERIFY(row(*model, ModelChoice::balanced).isDownloaded);
        QVERIFY(!row(*model, ModelChoice::balanced).downloadProgress.has_value());
    }
};

QTEST_MAIN(WhisperSettingsTest)
#include "whisper_settings_test.moc"
