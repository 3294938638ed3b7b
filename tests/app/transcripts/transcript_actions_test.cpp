// Every action of the Transcripts tab the way a person takes it: real mouse
// and key events on the real menus, file panel and message boxes, and the
// result checked in the data folder, never by calling the view model.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "PopupMenu.h"
#include "RecordingFixtures.h"

#include "app/common/AppState.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/FreedesktopTrash.h"
#include "app/transcripts/NoRecordingsState.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/RecordingListModel.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/SegmentRowDelegate.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TrimSheet.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "media/AudioFile.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace talvoro;
using talvoro::test::chooseFromPopup;
using Detail = TranscriptView::Detail;

namespace {

RecordingManifest makeRecording(const std::string& id, const std::string& title, double seconds)
{
    TalvoroStore::ensureDirectoriesExist();
    const std::string track = id + "_mic.wav";
    test::makeAudio(TalvoroStore::recordingsDirectory() / track, test::AudioKind::pcm16Wav, seconds);
    return test::saveRecording(id, title, std::chrono::system_clock::now() - std::chrono::hours(1), track);
}

// A recording with a four-row transcript, one row a second.
const std::string transcribedID = "CCCC0001-0000-0000-0000-000000000001";
void makeTranscribedRecording()
{
    makeRecording(transcribedID, "Team call", 4.0);
    TranscriptStore::save({test::makeSegment(0.0, 1.0, "Hello everyone.", "Me"),
                           test::makeSegment(1.0, 2.0, "Hi, guest here.", "Speaker 2"),
                           test::makeSegment(2.0, 3.0, "Second half starts.", "Me"),
                           test::makeSegment(3.0, 4.0, "And it ends.", "Speaker 2")},
                          transcribedID);
}

void click(QWidget* widget, QPoint at = {})
{
    QVERIFY(widget && widget->isVisible() && widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// A right click's context menu request, as the window system delivers it
// (the test's synthetic mouse events do not make one on this platform).
void rightClick(QWidget* viewport, QPoint at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
}

QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// The view's open dialog of that type once it is on screen, else null.
template <typename Dialog>
Dialog* openDialogOf(TranscriptView& view)
{
    Dialog* dialog = nullptr;
    const bool shown =
        QTest::qWaitFor([&] { return (dialog = qobject_cast<Dialog*>(view.openDialog())) && dialog->isVisible(); });
    return shown ? dialog : nullptr;
}

std::vector<RecordingManifest> recordings() { return TalvoroStore::listRecordings(1000); }
std::size_t recordingCount() { return recordings().size(); }

std::map<std::string, std::string> speakerNames(const std::string& id)
{
    const fs::path manifest = TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName(id);
    return SpeakerLabels::load(manifest).displayNames;
}

struct Tab {
    AppState appState;
    TranscriptModels model;
    TranscriptView view{appState, model};
    explicit Tab(engines::TranscriptionServices services = engines::TranscriptionServices::standard())
        : model(std::move(services))
    {
        appState.setTab(AppTab::transcripts);
        view.resize(1080, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Showing the tab lists the folder in the background.
        QTRY_VERIFY(!model.library().isListingRecordings());
        view.renderNow();
    }
    SegmentListView* segments() const { return view.transcriptPane()->segmentList(); }
    QRect segmentAvatarRect(int row) const
    {
        const QModelIndex index = segments()->model()->index(row, 0);
        return segments()->rowDelegate()->layout(segments()->visualRect(index), index).avatar.toAlignedRect();
    }
    QRect segmentTextRect(int row) const
    {
        const QModelIndex index = segments()->model()->index(row, 0);
        return segments()->rowDelegate()->layout(segments()->visualRect(index), index).text.toAlignedRect();
    }
    QRect segmentNameRect(int row) const
    {
        const QModelIndex index = segments()->model()->index(row, 0);
        return segments()->rowDelegate()->layout(segments()->visualRect(index), index).name.toAlignedRect();
    }
};

// A long call's transcript: three voices taking turns, six seconds a
// segment, texts of one to four lines so the rows differ in height.
std::vector<Segment> longTranscript(int size)
{
    static const char* const words[] = {"numbers", "budget", "roadmap", "release", "customers", "hiring", "review"};
    std::vector<Segment> segments;
    segments.reserve(std::size_t(size));
    for (int i = 0; i < size; ++i) {
        std::string text = "Point " + std::to_string(i);
        for (int w = 0; w < 3 + (i * 7) % 45; ++w)
            text += std::string(" ") + words[(i + w) % std::size(words)];
        const char* speaker = i % 3 == 0 ? "Me" : i % 3 == 1 ? "Speaker 1" : "Speaker 2";
        segments.push_back(test::makeSegment(i * 6.0, i * 6.0 + 5.5, text + ".", speaker));
    }
    return segments;
}

// Waits until the list has laid out its last row, as a user who opens a
// long transcript and reads it would. The scroll range grows only once the
// last batch is done, so a place for the last row is the sign.
bool allRowsLaidOut(QAbstractItemView* list)
{
    const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
    int maximum = -1, same = 0;
    return QTest::qWaitFor(
        [&] {
            const int now = list->verticalScrollBar()->maximum();
            same = now == maximum ? same + 1 : 0;
            maximum = now;
            return list->visualRect(last).isValid() && same >= 3;
        },
        test::scaledWait(30000));
}

// Waits until the tab shows the transcript of `size` segments with every row
// laid out.
void openedWhole(Tab& tab, int size)
{
    QTRY_COMPARE(tab.view.detail(), Detail::transcript);
    QTRY_COMPARE_WITH_TIMEOUT(tab.segments()->model()->rowCount(), size, test::scaledWait(5000));
    QVERIFY(allRowsLaidOut(tab.segments()));
}

// What is wrong with the row's open field: empty when the row is on screen
// with its field shown on it, and the field has the keyboard focus.
QString fieldProblem(SegmentListView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    QWidget* field = list->indexWidget(index);
    const QRect rect = list->visualRect(index);
    const QRect screen = list->viewport()->rect();
    const QScrollBar* bar = list->verticalScrollBar();
    const QString where = QStringLiteral(" (row at %1,%2 %3x%4; scrolled to %5 of %6; top row %7)")
                              .arg(rect.x())
                              .arg(rect.y())
                              .arg(rect.width())
                              .arg(rect.height())
                              .arg(bar->value())
                              .arg(bar->maximum())
                              .arg(list->indexAt(QPoint(screen.center().x(), 0)).row());
    if (!field)
        return QStringLiteral("no field open") + where;
    if (!rect.isValid() || !screen.intersects(rect))
        return QStringLiteral("row out of view") + where;
    if (!field->isVisible() || !screen.intersects(field->geometry()) || !rect.intersects(field->geometry()))
        return QStringLiteral("field not shown on its row") + where;
    if (QWidget* focus = QApplication::focusWidget(); focus != field)
        return QStringLiteral("focus on %1").arg(focus ? QString::fromLatin1(focus->metaObject()->className())
                                                       : QStringLiteral("nothing")) + where;
    return {};
}

// Types the text key by key into whatever has the keyboard focus.
void typeIntoFocus(const QString& text)
{
    for (const QChar character : text) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, character.toLatin1());
    }
}

// What a screen reader reads as the widget's name.
QString spokenName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The sidebar row of a recording.
QModelIndex sidebarRow(TranscriptView& view, const std::string& id)
{
    QAbstractItemModel* rows = view.sidebar()->list()->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 0).data(RecordingListModel::IdRole).toString() == QString::fromStdString(id))
            return rows->index(i, 0);
    return {};
}

// A WAV file's bytes: the header's fields around `data`.
std::string wavBytes(std::uint32_t rate, std::uint16_t formatTag, std::uint16_t bits, const std::string& data)
{
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
    };
    const std::uint16_t block = bits / 8;
    bytes += "RIFF";
    put(36 + std::uint32_t(data.size()), 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(formatTag, 2);
    put(1, 2); // mono
    put(rate, 4);
    put(rate * block, 4);
    put(block, 2);
    put(bits, 2);
    bytes += "data";
    put(std::uint32_t(data.size()), 4);
    return bytes + data;
}

// Frames of a recording's one track, as the media layer reads them.
std::int64_t micFrames(const RecordingManifest& recording)
{
    const fs::path track = TalvoroStore::recordingsDirectory() / recording.micFileName.value_or("");
    return media::AudioFileReader(track, media::AudioFileReader::Output::Native).frameCount().value_or(-1);
}

} // namespace

class TranscriptActionsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        fs::remove_all(TalvoroStore::appSupportDirectory());
        fs::remove_all(FreedesktopTrash::homeTrash());
    }

    // Both ways into the panel, several files at once, typed as a person
    // would into Qt's own panel.
    void importThroughTheFilePanel_data()
    {
        QTest::addColumn<bool>("fromEmptyState");
        QTest::newRow("empty library's Import File…") << true;
        QTest::newRow("sidebar's import button") << false;
    }
    void importThroughTheFilePanel()
    {
        QFETCH(bool, fromEmptyState);
        // A folder of this process's own: copies of the suite may run at once.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path folder = qPrintable(temporary.path());
        test::makeAudio(folder / "Board meeting.m4a", test::AudioKind::m4a, 2.0);
        test::makeAudio(folder / "Voice memo.wav", test::AudioKind::pcm16Wav, 2.0);
        if (!fromEmptyState)
            makeRecording("CCCC0009-0000-0000-0000-000000000009", "Earlier", 1.0);
        const std::size_t before = recordingCount();

        Tab tab;
        if (fromEmptyState)
            click(tab.view.noRecordingsState()->importButton());
        else
            click(tab.view.sidebar()->dropZone());
        auto* panel = openDialogOf<QFileDialog>(tab.view);
        QVERIFY(panel);
        // Every decodable kind shows under the first, chosen filter.
        const QString filter = panel->selectedNameFilter();
        QCOMPARE(filter, panel->nameFilters().first());
        for (const char* extension : {"wav", "mp3", "m4a", "aac", "flac", "ogg", "opus", "mp4", "mov", "mkv", "webm"})
            QVERIFY2(filter.contains(QStringLiteral("*.") + extension), qPrintable(filter));
        QVERIFY(panel->nameFilters().last().contains(QStringLiteral("*")));

        panel->setDirectory(QString::fromStdString(folder.string()));
        // The panel lists the folder in the background; typing starts once
        // both files show.
        auto* files = panel->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(files);
        QTRY_COMPARE_WITH_TIMEOUT(files->model()->rowCount(files->rootIndex()), 2, 10000);
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QTest::keyClicks(name, QStringLiteral("\"Board meeting.m4a\" \"Voice memo.wav\""));
        talvoro::test::saveScreenshot(*panel, QStringLiteral("transcripts-import-panel"));
        QCOMPARE(name->text(), QStringLiteral("\"Board meeting.m4a\" \"Voice memo.wav\""));
        QPushButton* open = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QTRY_VERIFY(open->isEnabled());
        click(open);

        QTRY_COMPARE_WITH_TIMEOUT(recordingCount(), before + 2, 15000);
        QTRY_VERIFY(!tab.view.isImporting());
        QStringList titles;
        for (const RecordingManifest& recording : recordings())
            titles << QString::fromStdString(recording.title);
        QVERIFY(titles.contains(QStringLiteral("Board meeting")));
        QVERIFY(titles.contains(QStringLiteral("Voice memo")));
    }

    // Files that are not audio, though they say they are: a header claiming
    // 1 Hz (over eight hours in 60 KB), samples that are all NaN or
    // infinite. They import, and transcribing them fails at once as a
    // recording without audio: no model is fetched, no transcript written,
    // and the chosen file is left as it was.
    void craftedFilesImportAndFailAsHavingNoAudio_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        std::string noise(60000, '\0');
        std::uint32_t state = 12345;
        for (char& byte : noise)
            byte = char((state = state * 1664525u + 1013904223u) >> 24);
        std::string notNumbers;
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
        for (int i = 0; i < 48000; ++i)
            notNumbers.append(reinterpret_cast<const char*>(&values[i % 3]), sizeof(float));
        const std::string oneHertz = wavBytes(1, 1, 16, noise);
        const std::string floats = wavBytes(16000, 3, 32, notNumbers);
        QTest::newRow("a 1 Hz header") << QStringLiteral("Claims eight hours.wav")
                                       << QByteArray(oneHertz.data(), qsizetype(oneHertz.size()));
        QTest::newRow("NaN and infinities") << QStringLiteral("Not numbers.wav")
                                            << QByteArray(floats.data(), qsizetype(floats.size()));
    }
    void craftedFilesImportAndFailAsHavingNoAudio()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path source = fs::path(qPrintable(temporary.path())) / fileName.toStdString();
        test::writeFile(source, bytes.toStdString());

        // Any model download would be a fault here.
        std::atomic<bool> downloadAsked = false;
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        services.isModelDownloaded = [](models::WhisperModelTier) { return false; };
        services.downloadModel = [&downloadAsked](models::WhisperModelTier, const models::DownloadProgress&) {
            downloadAsked = true;
            throw std::runtime_error("no model downloads in this test");
        };
        Tab tab(std::move(services));
        click(tab.view.noRecordingsState()->importButton());
        auto* panel = openDialogOf<QFileDialog>(tab.view);
        QVERIFY(panel);
        panel->setDirectory(temporary.path());
        auto* files = panel->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(files);
        QTRY_COMPARE_WITH_TIMEOUT(files->model()->rowCount(files->rootIndex()), 1, 10000);
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QTest::keyClicks(name, fileName);
        QTest::keyClick(name, Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(recordingCount(), std::size_t(1), 15000);
        const std::string id = recordings().front().id;
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        click(tab.view.noTranscriptState()->transcribeButton());
        WrappingLabel* failure = tab.view.noTranscriptState()->errorLabel();
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible(), 15000);
        QCOMPARE(failure->text(),
                 QStringLiteral("Transcription failed: This recording contains no audio (0 seconds captured). Check "
                                "that the sound server's monitor of the system output is available and that audio was "
                                "actually playing, then record again."));
        QTest::qWait(50);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-not-audio-") +
                                                    QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QCOMPARE(tab.view.detail(), Detail::noTranscript);
        QVERIFY(!TranscriptStore::load(id));
        QVERIFY(!downloadAsked);
        QCOMPARE(test::readFile(source), bytes.toStdString());
    }

    void deleteFromTheSidebarMenu()
    {
        makeRecording("CCCC0002-0000-0000-0000-000000000002", "Keep me", 1.0);
        const RecordingManifest doomed = makeRecording("CCCC0003-0000-0000-0000-000000000003", "Delete me", 1.0);
        const fs::path track = TalvoroStore::recordingsDirectory() / *doomed.micFileName;
        Tab tab;
        QListView* list = tab.view.sidebar()->list();
        const QModelIndex row = sidebarRow(tab.view, doomed.id);
        QVERIFY(row.isValid());
        const QPoint at = list->visualRect(row).center();

        // Cancel keeps everything; Escape is Cancel.
        rightClick(list->viewport(), at);
        chooseFromPopup(QStringLiteral("Delete Recording…"));
        auto* box = openDialogOf<QMessageBox>(tab.view);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete “Delete me”?"));
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!tab.view.openDialog());
        QTest::qWait(50);
        QVERIFY(fs::exists(track));

        rightClick(list->viewport(), at);
        chooseFromPopup(QStringLiteral("Delete Recording…"));
        box = openDialogOf<QMessageBox>(tab.view);
        QVERIFY(box);
        talvoro::test::saveScreenshot(*box, QStringLiteral("transcripts-delete-dialog"));
        click(buttonNamed(box, QStringLiteral("Delete Recording")));
        QTRY_COMPARE(recordingCount(), std::size_t(1));
        QVERIFY(!fs::exists(track));
        QVERIFY(fs::exists(FreedesktopTrash::homeTrash() / "files"));
        QCOMPARE(recordings().front().title, std::string("Keep me"));
        QTRY_COMPARE(tab.view.sidebar()->list()->model()->rowCount(), 1);
    }

    // The Trash folders a deletion makes are private whatever the umask; the
    // ones already there keep the modes they had.
    void deletionMakesOnlyPrivateTrashFolders_data()
    {
        QTest::addColumn<int>("existingMode"); // of Trash and Trash/files before; -1: none there
        QTest::newRow("no Trash yet") << -1;
        QTest::newRow("a Trash of the desktop's") << 0755;
    }

    void deletionMakesOnlyPrivateTrashFolders()
    {
        QFETCH(int, existingMode);
        const fs::path trash = FreedesktopTrash::homeTrash();
        QVERIFY(!fs::exists(trash));
        const mode_t oldMask = ::umask(022);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        const RecordingManifest doomed = makeRecording("CCCC0004-0000-0000-0000-000000000004", "Delete me", 1.0);
        if (existingMode >= 0) {
            for (const fs::path& folder : {trash, trash / "files"}) {
                QVERIFY(::mkdir(folder.c_str(), mode_t(existingMode)) == 0);
                QVERIFY(::chmod(folder.c_str(), mode_t(existingMode)) == 0);
            }
        }
        Tab tab;
        QListView* list = tab.view.sidebar()->list();
        QCOMPARE(list->model()->rowCount(), 1);
        rightClick(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
        chooseFromPopup(QStringLiteral("Delete Recording…"));
        auto* box = openDialogOf<QMessageBox>(tab.view);
        QVERIFY(box);
        click(buttonNamed(box, QStringLiteral("Delete Recording")));
        QTRY_COMPARE(recordingCount(), std::size_t(0));
        QVERIFY(fs::exists(trash / "files" / *doomed.micFileName));

        // Modes as octal text, as ls and chmod write them.
        const auto modeOf = [](const fs::path& folder) {
            struct stat info {};
            return ::stat(folder.c_str(), &info) == 0 ? QString::number(info.st_mode & 07777, 8) : QStringLiteral("missing");
        };
        const QString made = QStringLiteral("700");
        const QString kept = existingMode >= 0 ? QString::number(existingMode, 8) : made;
        QCOMPARE(modeOf(trash), kept);
        QCOMPARE(modeOf(trash / "files"), kept);
        QCOMPARE(modeOf(trash / "info"), made);
    }

    // Split and cut from a segment's context menu; the frames add up.
    void splitAndCutFromTheSegmentMenu_data()
    {
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<QString>("confirmButton");
        QTest::addColumn<int>("recordingsAfter");
        QTest::newRow("split") << QStringLiteral("Split Into Two Recordings Here…") << QStringLiteral("Split Recording") << 2;
        QTest::newRow("cut") << QStringLiteral("Delete Everything From Here…") << QStringLiteral("Delete Rest") << 1;
    }
    void splitAndCutFromTheSegmentMenu()
    {
        QFETCH(QString, menuItem);
        QFETCH(QString, confirmButton);
        QFETCH(int, recordingsAfter);
        makeTranscribedRecording();
        const std::int64_t sourceFrames = micFrames(*TalvoroStore::loadManifest(transcribedID));
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        rightClick(tab.segments()->viewport(), tab.segmentTextRect(2).center());
        chooseFromPopup(menuItem);
        auto* box = openDialogOf<QMessageBox>(tab.view);
        QVERIFY(box);
        talvoro::test::saveScreenshot(*box, QStringLiteral("transcripts-") + QTest::currentDataTag() +
                                                QStringLiteral("-dialog"));
        click(buttonNamed(box, confirmButton));

        // The source goes to the Trash once the new recordings exist.
        QTRY_VERIFY_WITH_TIMEOUT(!TalvoroStore::loadManifest(transcribedID), 15000);
        QCOMPARE(int(recordingCount()), recordingsAfter);
        QVERIFY(!tab.model.openTranscript().splitRequest());
        QVERIFY(!tab.model.openTranscript().errorMessage());
        std::int64_t frames = 0;
        for (const RecordingManifest& recording : recordings())
            frames += micFrames(recording);
        if (recordingsAfter == 2)
            QCOMPARE(frames, sourceFrames);
        else
            QVERIFY2(frames < sourceFrames * 3 / 4 && frames > sourceFrames / 4, qPrintable(QString::number(frames)));
    }

    void trimFromTheHeader()
    {
        makeTranscribedRecording();
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        // The sheet takes the length measured in the background, as the
        // view last rendered it.
        QTRY_VERIFY(tab.view.snapshot().selectedRecording && tab.view.snapshot().selectedRecording->duration);
        click(tab.view.transcriptPane()->header()->trimButton());
        auto* sheet = openDialogOf<TrimSheet>(tab.view);
        QVERIFY(sheet);
        // From 00:01 on, by keyboard on the start slider.
        QWidget* start = sheet->findChildren<QSlider*>().value(0);
        QVERIFY(start);
        start->setFocus();
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(start, Qt::Key_PageUp);
        click(sheet->createButton());
        QTRY_COMPARE_WITH_TIMEOUT(recordingCount(), std::size_t(2), 15000);
    }

    void exportFromTheBar()
    {
        makeTranscribedRecording();
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        ExportBar* bar = tab.view.transcriptPane()->exportBar();
        // The button's menu runs its own loop: the choice is made from inside.
        const QString format = bar->exportButton()->menu()->actions().at(1)->text();
        QTimer::singleShot(0, [format] { chooseFromPopup(format); });
        click(bar->exportButton());
        QTRY_VERIFY(bar->trailingText().startsWith(QStringLiteral("Exported “")));
        QVERIFY(!fs::is_empty(TalvoroStore::exportsDirectory()));
    }

    // Texts edited into several lines, one with a blank line and one with a
    // line of spaces: SubRip and WebVTT read back by FFmpeg keep every cue
    // with its time and all its words (a blank line used to end a cue, and
    // FFmpeg then dropped the WebVTT cues after it).
    void multiLineTextsExportAsWholeCues()
    {
        makeRecording(transcribedID, "Team call", 4.0);
        const std::vector<Segment> stored{
            test::makeSegment(0.0, 1.0, "First paragraph.\n\nSecond paragraph.", "Me"),
            test::makeSegment(1.0, 2.0, "line one\nline two", "Speaker 2"),
            test::makeSegment(2.0, 3.0, "above\n   \nbelow", "Me"),
            test::makeSegment(3.0, 4.0, "And it ends.", "Speaker 2")};
        TranscriptStore::save(stored, transcribedID);
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcript-multi-line-rows"));

        ExportBar* bar = tab.view.transcriptPane()->exportBar();
        for (const QString& format : {QStringLiteral("SRT"), QStringLiteral("WebVTT")}) {
            const QString extension = format == QStringLiteral("SRT") ? QStringLiteral(".srt") : QStringLiteral(".vtt");
            QTimer::singleShot(0, [format] { chooseFromPopup(format); });
            click(bar->exportButton());
            QTRY_VERIFY(bar->trailingText().endsWith(extension + QStringLiteral("”")));
            const QString name = bar->trailingText().mid(10).chopped(1);
            const fs::path file = TalvoroStore::exportsDirectory() / name.toStdString();
            QVERIFY2(fs::is_regular_file(file), file.c_str());

            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                    QStringLiteral("error"), QStringLiteral("-i"),
                                                    QString::fromStdString(file.string()), QStringLiteral("-f"),
                                                    QStringLiteral("srt"), QStringLiteral("-")});
            QVERIFY2(ffmpeg.waitForStarted(5000), "ffmpeg could not start");
            QVERIFY(ffmpeg.waitForFinished(30000));
            QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
            QString read = QString::fromUtf8(ffmpeg.readAllStandardOutput());
            read.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            const QStringList cues = read.trimmed().split(QStringLiteral("\n\n"));
            QCOMPARE(cues.size(), int(stored.size()));
            for (std::size_t i = 0; i < stored.size(); ++i) {
                const QStringList lines = cues[int(i)].split(QLatin1Char('\n'));
                QVERIFY2(lines.size() >= 3, qPrintable(cues[int(i)]));
                QCOMPARE(lines[1], QStringLiteral("00:00:0%1,000 --> 00:00:0%2,000").arg(i).arg(i + 1));
                // FFmpeg's WebVTT reader drops the voice tag; in SubRip the
                // speaker is part of the text.
                QString text = QString::fromStdString(stored[i].text);
                if (format == QStringLiteral("SRT"))
                    text = QString::fromStdString(stored[i].speaker) + QStringLiteral(": ") + text;
                QCOMPARE(lines.mid(2).join(QLatin1Char(' ')).simplified(), text.simplified());
            }
        }
    }

    // A screen reader reads each failure's and status's message, and the
    // next one when it changes.
    void messagesAreSpokenInFull()
    {
        // An older recording whose one track holds no audio: it cannot be
        // transcribed.
        const std::string brokenID = "CCCC0004-0000-0000-0000-000000000004";
        TalvoroStore::ensureDirectoriesExist();
        test::writeFile(TalvoroStore::recordingsDirectory() / (brokenID + "_mic.wav"), "not audio");
        test::saveRecording(brokenID, "Broken", std::chrono::system_clock::now() - std::chrono::hours(3),
                            brokenID + "_mic.wav");
        makeTranscribedRecording();
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        TranscriptPane* pane = tab.view.transcriptPane();

        // A rename refused: a title longer than any title may be.
        QListView* list = tab.view.sidebar()->list();
        rightClick(list->viewport(), list->visualRect(sidebarRow(tab.view, transcribedID)).center());
        chooseFromPopup(QStringLiteral("Rename…"));
        auto* dialog = openDialogOf<QDialog>(tab.view);
        QVERIFY(dialog);
        auto* title = dialog->findChild<QLineEdit*>();
        title->selectAll();
        QTest::keyClicks(title, QString(501, QLatin1Char('x')));
        QTest::keyClick(title, Qt::Key_Return);
        QTRY_VERIFY(pane->errorLabel()->isVisible());
        QCOMPARE(spokenName(pane->errorLabel()),
                 QStringLiteral("Rename failed: a title may have at most 500 characters."));

        // An export that cannot be written replaces the message: a file
        // stands where the exports folder must be.
        fs::remove_all(TalvoroStore::exportsDirectory());
        test::writeFile(TalvoroStore::exportsDirectory(), "in the way");
        ExportBar* bar = pane->exportBar();
        QTimer::singleShot(0, [] { chooseFromPopup(QStringLiteral("Markdown")); });
        click(bar->exportButton());
        QTRY_VERIFY(pane->errorLabel()->text().startsWith(QStringLiteral("Export failed: ")));
        QCOMPARE(spokenName(pane->errorLabel()), pane->errorLabel()->text());

        click(bar->copyButton());
        QTRY_VERIFY(pane->statusLabel()->isVisible());
        QCOMPARE(spokenName(pane->statusLabel()), QStringLiteral("Transcript copied to the clipboard."));
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-messages"));

        // The untranscribed state's line, after a transcription that fails.
        click(list->viewport(), list->visualRect(sidebarRow(tab.view, brokenID)).center());
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        click(tab.view.noTranscriptState()->transcribeButton());
        QLabel* failure = tab.view.noTranscriptState()->errorLabel();
        QTRY_VERIFY_WITH_TIMEOUT(failure->text().startsWith(QStringLiteral("Transcription failed: ")), 15000);
        QCOMPARE(spokenName(failure), failure->text());
    }

    // A stored title with a line break and a tab reads on one line wherever
    // the tab shows or quotes it; the stored title stays as it is.
    void storedTitleShowsOnOneLine()
    {
        const std::string stored = "Interview\nwith Dana\tpart two";
        const QString shown = QStringLiteral("Interview with Dana part two");
        const std::string otherID = "CCCC0005-0000-0000-0000-000000000005";
        makeRecording(otherID, "Other call", 1.0);
        makeRecording(transcribedID, stored, 4.0);
        TranscriptStore::save({test::makeSegment(0.0, 4.0, "Hello.", "Me")}, transcribedID);
        // A model download that fails once the test lets it go.
        auto release = std::make_shared<std::atomic<bool>>(false);
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        services.isModelDownloaded = [](models::WhisperModelTier) { return false; };
        services.downloadModel = [release](models::WhisperModelTier, const models::DownloadProgress&) {
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw std::runtime_error("stopped by the test");
        };
        Tab tab(std::move(services));
        QListView* list = tab.view.sidebar()->list();
        const QPoint row = list->visualRect(sidebarRow(tab.view, transcribedID)).center();
        click(list->viewport(), row);
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        DetailHeader* header = tab.view.transcriptPane()->header();
        QCOMPARE(sidebarRow(tab.view, transcribedID).data(Qt::DisplayRole).toString(), shown);
        QCOMPARE(header->titleLabel()->text(), shown);
        QCOMPARE(spokenName(header->titleLabel()), shown);
        QTest::qWait(50);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-title-on-one-line"));

        click(header->trimButton());
        TrimSheet* sheet = tab.view.trimSheet();
        QVERIFY(sheet && sheet->isVisible());
        const QList<QLabel*> sheetLabels = sheet->findChildren<QLabel*>();
        QVERIFY(std::any_of(sheetLabels.begin(), sheetLabels.end(), [&](QLabel* label) {
            return spokenName(label) == QStringLiteral("Trim “") + shown + QStringLiteral("”");
        }));
        click(sheet->cancelButton());
        QTRY_VERIFY(!tab.view.isTrimming());

        rightClick(list->viewport(), row);
        chooseFromPopup(QStringLiteral("Rename…"));
        auto* dialog = openDialogOf<QDialog>(tab.view);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>()->text(), shown);
        QTest::keyClick(dialog->findChild<QLineEdit*>(), Qt::Key_Return); // unchanged: no rename
        QTRY_VERIFY(!tab.view.openDialog());

        rightClick(list->viewport(), row);
        chooseFromPopup(QStringLiteral("Delete Recording…"));
        auto* box = openDialogOf<QMessageBox>(tab.view);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete “") + shown + QStringLiteral("”?"));
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!tab.view.openDialog());

        // Transcribed again: the queue names it, and so does its failure
        // while another recording is selected.
        click(header->retranscribeButton());
        QTRY_VERIFY(tab.view.sidebar()->queuePanel()->isVisible());
        QCOMPARE(tab.view.sidebar()->queueTitleLabel()->text(), shown);
        click(list->viewport(), list->visualRect(sidebarRow(tab.view, otherID)).center());
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        *release = true;
        WrappingLabel* failure = tab.view.noTranscriptState()->errorLabel();
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible(), 10000);
        QCOMPARE(failure->text(),
                 QStringLiteral("Transcription of “") + shown + QStringLiteral("” failed: stopped by the test"));

        QCOMPARE(TalvoroStore::loadManifest(transcribedID)->title, stored);
    }

    void renameASpeakerAndEditASegment()
    {
        makeTranscribedRecording();
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        QTest::mouseClick(tab.segments()->viewport(), Qt::LeftButton, {}, tab.segmentNameRect(1).center());
        QLineEdit* name = nullptr;
        QTRY_VERIFY((name = tab.segments()->findChild<QLineEdit*>()) && name->isVisible());
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Dana"));
        QTest::keyClick(name, Qt::Key_Return);

        QTRY_COMPARE(speakerNames(transcribedID)["Speaker 2"], std::string("Dana"));

        QTest::mouseDClick(tab.segments()->viewport(), Qt::LeftButton, {}, tab.segmentTextRect(0).center());
        QPlainTextEdit* text = nullptr;
        QTRY_VERIFY((text = tab.segments()->findChild<QPlainTextEdit*>()) && text->isVisible());
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("Good morning."));
        QTest::keyClick(text, Qt::Key_Return);
        QTRY_COMPARE((*TranscriptStore::load(transcribedID))[0].text, std::string("Good morning."));
    }

    // An edit opened anywhere in a transcript of any length keeps its row in
    // view and the keyboard focus while the rows are laid out again; what is
    // typed goes into the field (a space there starts no playback) and
    // Return saves exactly that change.
    void editsAnywhereInALongTranscript_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("way");
        for (const int size : {300, 600, 20000}) {
            const std::pair<const char*, int> rows[] = {{"first", 0}, {"middle", size / 2}, {"last", size - 1}};
            for (const auto& [where, row] : rows)
                for (const char* way : {"F2", "Return", "double click"})
                    QTest::addRow("%d rows, %s row, %s", size, where, way) << size << row << QString::fromLatin1(way);
        }
    }
    void editsAnywhereInALongTranscript()
    {
        QFETCH(int, size);
        QFETCH(int, row);
        QFETCH(QString, way);
        const std::vector<Segment> original = longTranscript(size);
        makeRecording(transcribedID, "Long call", 4.0);
        TranscriptStore::save(original, transcribedID);
        Tab tab;
        openedWhole(tab, size);
        if (QTest::currentTestFailed())
            return;
        SegmentListView* list = tab.segments();
        QSignalSpy played(list, &SegmentListView::playRequested);

        // Brought into view as with the scroll bar, then opened by hand: a
        // click on the avatar makes the row current for the keys.
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index, QAbstractItemView::PositionAtCenter);
        const bool renaming = way == QStringLiteral("F2");
        if (way == QStringLiteral("double click")) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, tab.segmentTextRect(row).center());
        } else {
            click(list->viewport(), tab.segmentAvatarRect(row).center());
            QCOMPARE(list->currentIndex().row(), row);
            QTest::keyClick(QApplication::focusWidget(), renaming ? Qt::Key_F2 : Qt::Key_Return);
        }
        QWidget* field = list->indexWidget(index);
        QVERIFY(renaming ? qobject_cast<QLineEdit*>(field) != nullptr : qobject_cast<QPlainTextEdit*>(field) != nullptr);
        QVERIFY(allRowsLaidOut(list));
        QVERIFY2(fieldProblem(list, row).isEmpty(), qPrintable(fieldProblem(list, row)));
        if (size == 20000 && row == size - 1)
            talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-long-edit-") +
                                                        QString(way).replace(QLatin1Char(' '), QLatin1Char('-')));

        const QString typed = renaming ? QStringLiteral("Dana Scully") : QStringLiteral("Agreed on the new plan.");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        typeIntoFocus(typed.left(6));
        // Time passes between the keys; nothing takes the field away.
        QVERIFY(allRowsLaidOut(list));
        typeIntoFocus(typed.mid(6));
        QVERIFY2(fieldProblem(list, row).isEmpty(), qPrintable(fieldProblem(list, row)));
        QCOMPARE(played.count(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        if (renaming) {
            QTRY_COMPARE(speakerNames(transcribedID).size(), std::size_t(1));
            QCOMPARE(speakerNames(transcribedID)[original[std::size_t(row)].speaker], typed.toStdString());
            QVERIFY(*TranscriptStore::load(transcribedID) == original);
        } else {
            std::vector<Segment> expected = original;
            expected[std::size_t(row)].text = typed.toStdString();
            QTRY_VERIFY(*TranscriptStore::load(transcribedID) == expected);
            QVERIFY(speakerNames(transcribedID).empty());
        }
        // The field closes; the list stays on the row, which shows the change.
        QTRY_VERIFY(!list->indexWidget(index));
        QTRY_COMPARE(index.data(renaming ? SegmentListModel::DisplayNameRole : SegmentListModel::TextRole).toString(),
                     typed);
        QVERIFY(allRowsLaidOut(list));
        QVERIFY(list->viewport()->rect().intersects(list->visualRect(index)));
        QCOMPARE(played.count(), 0);
    }

    // The window resized while the list is scrolled far down, with a field
    // open or without: the row stays in view and the field keeps the focus.
    void resizingKeepsTheRowAndTheField_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("editing");
        for (const int size : {600, 20000}) {
            QTest::addRow("%d rows, a field open at the end", size) << size << true;
            QTest::addRow("%d rows, scrolled to the end", size) << size << false;
        }
    }
    void resizingKeepsTheRowAndTheField()
    {
        QFETCH(int, size);
        QFETCH(bool, editing);
        const std::vector<Segment> original = longTranscript(size);
        makeRecording(transcribedID, "Long call", 4.0);
        TranscriptStore::save(original, transcribedID);
        Tab tab;
        openedWhole(tab, size);
        if (QTest::currentTestFailed())
            return;
        SegmentListView* list = tab.segments();

        // The row typed into, else the topmost row on screen, is the one
        // to keep.
        const int row = size - 2;
        list->scrollToBottom();
        if (editing) {
            click(list->viewport(), tab.segmentAvatarRect(row).center());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(allRowsLaidOut(list));
            QVERIFY2(fieldProblem(list, row).isEmpty(), qPrintable(fieldProblem(list, row)));
        }
        const QModelIndex index =
            editing ? list->model()->index(row, 0) : list->indexAt(QPoint(list->viewport()->width() / 2, 1));
        QVERIFY(index.row() > size - 20);
        // Narrower, so every row wraps anew, narrower still, and back.
        for (const int width : {820, 700, 1080}) {
            tab.view.resize(width, 620);
            QTest::qWait(50);
            QVERIFY(allRowsLaidOut(list));
            QVERIFY2(list->viewport()->rect().intersects(list->visualRect(index)),
                     qPrintable(QStringLiteral("at %1 wide, row at %2, scrolled to %3 of %4")
                                    .arg(width)
                                    .arg(list->visualRect(index).y())
                                    .arg(list->verticalScrollBar()->value())
                                    .arg(list->verticalScrollBar()->maximum())));
            if (editing)
                QVERIFY2(fieldProblem(list, row).isEmpty(), qPrintable(fieldProblem(list, row)));
            if (width == 700)
                talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-long-resized-") +
                                                            (editing ? QStringLiteral("editing") : QStringLiteral("reading")));
        }
        if (!editing)
            return;
        typeIntoFocus(QStringLiteral(" Yes."));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        std::vector<Segment> expected = original;
        expected[std::size_t(row)].text += " Yes.";
        QTRY_VERIFY(*TranscriptStore::load(transcribedID) == expected);
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TranscriptActionsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "transcript_actions_test.moc"
