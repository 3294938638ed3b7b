// Speaker colours and names, what edits store, exports and the hand-off text.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "app/transcripts/TranscriptEditing.h"
#include "core/Exporter.h"
#include "core/FileError.h"
#include "core/TalvoroStore.h"

#include <QtTest>

using namespace talvoro;

Q_DECLARE_METATYPE(std::optional<std::string>)

class TranscriptEditingTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    // Voices take the palette in order of first appearance, "Me" is always
    // indigo, and an empty or unknown key is gray.
    void speakerColours()
    {
        // Ten segments whose speakers appear in this order: "Speaker 2", "Me", "Speaker 1", an
        // empty key, "Speaker 3" to "Speaker 7", and "Speaker 1" again at the end, so a repeated
        // key and an empty key are both covered.
        std::vector<Segment> segments;
        for (const char* key : {"Speaker 2", "Me", "Speaker 1", "", "Speaker 3", "Speaker 4", "Speaker 5",
                                "Speaker 6", "Speaker 7", "Speaker 1"})
            segments.push_back({0, 1, "x", key});
        // Read from the expected colours, the palette runs teal, orange, pink, green, purple and
        // then wraps. "Me" and the empty key take no slot. So "Speaker 6" is the sixth voice after
        // "Me" is skipped and gets teal again, and "Speaker 7" gets orange.
        const std::pair<const char*, SpeakerColor> expected[] = {
            {"Speaker 2", SpeakerColor::teal},   {"Me", SpeakerColor::indigo},     {"Speaker 1", SpeakerColor::orange},
            {"Speaker 3", SpeakerColor::pink},   {"Speaker 4", SpeakerColor::green}, {"Speaker 5", SpeakerColor::purple},
            {"Speaker 6", SpeakerColor::teal},   {"Speaker 7", SpeakerColor::orange}, {"", SpeakerColor::gray},
            {"Somebody", SpeakerColor::gray},
        };
        // The key is passed as the failure message, so a failing row names its speaker.
        for (const auto& [key, colour] : expected) QVERIFY2(speakerColor(key, segments) == colour, key);
        // "Me" is indigo even with no segments at all, so its colour does not depend on the order
        // of appearance.
        QCOMPARE(speakerColor("Me", {}), SpeakerColor::indigo);
        // Eight speakers: "Speaker 2", "Me", "Speaker 1" and "Speaker 3" to "Speaker 7". The empty
        // key and the second "Speaker 1" add none.
        QCOMPARE(detectedSpeakers(segments).size(), std::size_t(8));
    }

    // Rows show the user's names; counts and colours stay on the raw keys.
    void rowsApplyNamesAndCountsUseKeys()
    {
        const std::vector<Segment> segments = {
            {0, 1, "a", "Speaker 1"}, {1, 2, "b", "Me"}, {2, 3, "c", "Speaker 1"}, {3, 4, "d", ""}};
        const SpeakerRenames names = {{"Speaker 1", "Anna"}};
        // Only "Speaker 1" is renamed. "Me" and the empty key keep their raw text as their display
        // name.
        const auto rows = segmentRows(segments, names);
        QCOMPARE(rows.size(), std::size_t(4));
        // A row's id equals the segment's index in the input, here 2 for the third segment.
        QCOMPARE(rows[2].id, 2);
        QCOMPARE(rows[2].displayName, std::string("Anna"));
        // The row keeps the untouched segment, so colour and count lookups can still use "Speaker
        // 1" while the row shows "Anna".
        QCOMPARE(rows[2].segment.speaker, std::string("Speaker 1"));
        QCOMPARE(rows[1].displayName, std::string("Me"));
        QCOMPARE(rows[3].displayName, std::string());
        // Counting is by the raw key: two segments carry "Speaker 1", and the renamed text "Anna"
        // matches none.
        QCOMPARE(segmentCount(segments, "Speaker 1"), 2);
        QCOMPARE(segmentCount(segments, "Anna"), 0);
        // withDisplayNames rewrites the speaker field itself, unlike segmentRows, which keeps the
        // raw key in the segment.
        QCOMPARE(withDisplayNames(segments, names)[0].speaker, std::string("Anna"));
    }

    // speakerNameToStore trims spaces, tabs and the no-break space U+00A0 but keeps a lone line
    // break. Blank input gives no value, which means nothing is stored.
    void whatARenameStores_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<std::string>>("stored");
        QTest::newRow("spaces and tabs around") << " \tAnna Berg \t" << std::optional<std::string>("Anna Berg");
        QTest::newRow("spaces only") << "   " << std::optional<std::string>();
        QTest::newRow("a line break is kept") << "\n" << std::optional<std::string>("\n");
        QTest::newRow("no-break space trimmed") << "\u00a0Jo\u00a0" << std::optional<std::string>("Jo");
    }
    void whatARenameStores()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<std::string>, stored);
        // The QString is turned into UTF-8, so the no-break space reaches speakerNameToStore as
        // its multi-byte UTF-8 form.
        QCOMPARE(speakerNameToStore(typed.toStdString()), stored);
    }

    // editedSegmentText is compared against the old text "Old words." It returns no value when the
    // trimmed input is blank or equals the old text. Unlike a rename, it also trims line breaks,
    // but only at the ends.
    void whatATextEditStores_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<std::string>>("stored");
        QTest::newRow("trimmed with line breaks") << " Better words.\n" << std::optional<std::string>("Better words.");
        QTest::newRow("white space only") << " \n\t " << std::optional<std::string>();
        QTest::newRow("unchanged") << "Old words." << std::optional<std::string>();
        QTest::newRow("unchanged after trimming") << "  Old words.\n" << std::optional<std::string>();
        QTest::newRow("inner line break kept") << "Two\nlines" << std::optional<std::string>("Two\nlines");
    }
    void whatATextEditStores()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<std::string>, stored);
        QCOMPARE(editedSegmentText("Old words.", typed.toStdString()), stored);
    }

    // Each format lands in Exports under its dated name with the rendered
    // text; a second export in the same minute replaces the first.
    void exportsAllSixFormats()
    {
        // The segments already carry display names such as "Anna", so the export writes them as
        // given.
        const std::vector<Segment> named = {{0, 2.5, "Hello there.", "Anna"}, {2.5, 4, "Hi.", "Me"}};
        // One time point is used for the file name and the rendered text, so both can be compared
        // exactly against Exporter.
        const auto now = std::chrono::system_clock::now();
        for (ExportFormat format : allExportFormats) {
            const auto file = exportTranscript(named, "Weekly: sync", format, now);
            QCOMPARE(file.parent_path(), TalvoroStore::exportsDirectory());
            QCOMPARE(file.filename().string(), Exporter::fileName("Weekly: sync", format, now));
            // The title "Weekly: sync" appears in the file name as "Weekly- sync". The extension
            // is the format's raw value.
            QVERIFY(file.filename().string().ends_with("_Weekly- sync." + std::string(rawValue(format))));
            // The clock lambda pins the render's timestamp to the same `now` used for the export.
            QCOMPARE(test::readFile(file), Exporter::render(named, "Weekly: sync", format, [now] { return now; }));
        }
        // An empty title gives a name ending in "_Meeting.txt". With the same format and the same
        // `now`, both calls produce one path, and the second overwrites the first.
        const auto first = exportTranscript(named, "", ExportFormat::text, now);
        const auto second = exportTranscript({{0, 1, "Changed.", "Me"}}, "", ExportFormat::text, now);
        QCOMPARE(first, second);
        QVERIFY(first.filename().string().ends_with("_Meeting.txt"));
        QCOMPARE(test::readFile(second), Exporter::render({{0, 1, "Changed.", "Me"}}, "", ExportFormat::text));
        // Seven entries: one file for each format from the loop, plus the single "_Meeting.txt"
        // shared by the last two exports.
        QCOMPARE(test::folderEntries(TalvoroStore::exportsDirectory()).size(), std::size_t(7));
    }

    // A file where the Exports folder must be: a clear error, nothing written.
    void exportFailureThrows()
    {
        std::filesystem::remove_all(TalvoroStore::exportsDirectory());
        // A plain file now stands where the Exports folder must be created.
        test::writeFile(TalvoroStore::exportsDirectory(), "not a folder");
        QVERIFY_THROWS_EXCEPTION(FileError, exportTranscript({{0, 1, "x", "Me"}}, "t", ExportFormat::json,
                                                             std::chrono::system_clock::now()));
        QCOMPARE(test::readFile(TalvoroStore::exportsDirectory()), std::string("not a folder"));
        // The environment is a single member shared by every slot of this test object, so the
        // blocking file is removed for the slots that follow.
        std::filesystem::remove(TalvoroStore::exportsDirectory());
    }

    void handOffTextIsPromptBlankLineThenMarkdown()
    {
        const std::vector<Segment> named = {{0, 2, "Hello.", "Anna"}};
        const auto now = std::chrono::system_clock::now();
        // The hand-off text is built with the same `now` as the markdown render below, so the two
        // can be compared byte for byte.
        const std::string text = claudeHandOffText(named, "Sync", now);
        const std::string markdown = Exporter::render(named, "Sync", ExportFormat::markdown, [now] { return now; });
        const std::string prompt = "Use the tamblewick skill to analyze and summarize this meeting transcript:";
        // The prompt is followed by exactly two newlines: the prompt line ends, then one blank
        // line follows.
        QCOMPARE(text.substr(0, prompt.size() + 2), prompt + "\n\n");
        // Everything after the blank line is the markdown export unchanged.
        QCOMPARE(text.substr(prompt.size() + 2), markdown);
        QVERIFY(text.find("Anna") != std::string::npos);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TranscriptEditingTest)
#include "transcript_editing_test.moc"
