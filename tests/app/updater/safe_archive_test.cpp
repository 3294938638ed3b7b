// Unpacking archives from outside: good ones land whole with their
// permission bits; hostile ones are refused before anything is written, and a
// sentinel folder beside the target proves nothing escaped.
#include "AppTestEnvironment.h"
#include "ArchiveBuilder.h"
#include "Files.h"
#include "app/updater/SafeArchive.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace fs = std::filesystem;
using talvoro::test::ArchiveEntry;
using talvoro::test::ArchiveFormat;
using Kind = ArchiveEntry::Kind;

// Lets QTest data columns and QFETCH carry std::vector<ArchiveEntry> and ArchiveFormat through
// QVariant. Without these declarations the addColumn calls in the _data slots would not compile.
Q_DECLARE_METATYPE(std::vector<ArchiveEntry>)
Q_DECLARE_METATYPE(ArchiveFormat)

class SafeArchiveTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

    // Every path in these tests hangs off the test environment's folder root, so the archives,
    // target/ and sentinel/ all sit side by side under it.
    fs::path root() const { return env.folder().root(); }

    // target/ (empty) and sentinel/ (one file) side by side, fresh each time.
    void freshFolders()
    {
        // Both folders are removed before they are recreated, so each row of a data-driven test
        // starts from the same state however the previous row ended. sentinel/keep.txt always
        // holds the same known text, so a fingerprint taken afterwards shows any write through an
        // escaping entry.
        fs::remove_all(root() / "target");
        fs::remove_all(root() / "sentinel");
        fs::create_directories(root() / "target");
        fs::create_directories(root() / "sentinel");
        talvoro::test::writeFile(root() / "sentinel" / "keep.txt", "original");
    }

private slots:
    // Mixes the cases extraction must handle: a folder entry, an executable and a plain file, a
    // name with "./" pieces and a doubled slash that must land at App/data/more.txt, and a 04755
    // file whose set-id bit must be dropped while its 0755 part survives.
    void goodArchiveLandsWholeWithPermissions()
    {
        freshFolders();
        const fs::path archive = root() / "good.zip";
        talvoro::test::writeArchive(archive, {
            {"App/", Kind::folder, "", 0755},
            {"App/talvoro", Kind::file, "#!/bin/sh\necho new\n", 0755},
            {"App/data/notes.txt", Kind::file, "notes", 0644},
            {"./App/./data//more.txt", Kind::file, "more", 0600},
            {"App/setid", Kind::file, "x", 04755},
        });
        talvoro::extractArchiveSafely(archive, root() / "target");
        const fs::path app = root() / "target" / "App";
        QCOMPARE(talvoro::test::readFile(app / "talvoro"), std::string("#!/bin/sh\necho new\n"));
        QCOMPARE(talvoro::test::readFile(app / "data" / "notes.txt"), std::string("notes"));
        QCOMPARE(talvoro::test::readFile(app / "data" / "more.txt"), std::string("more"));
        // Masking st_mode with 07777 keeps the permission bits and the set-user-id, set-group-id
        // and sticky bits, and drops the file-type bits, so 0755 compares exactly. The 07000 mask
        // further down looks only at those three special bits.
        struct stat info{};
        QCOMPARE(::stat((app / "talvoro").c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0755u);
        QCOMPARE(::stat((app / "data" / "more.txt").c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0600u);
        QCOMPARE(::stat((app / "setid").c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07000, 0u); // never a set-id program from outside
    }

    void hostileArchivesAreRefusedWhole_data()
    {
        QTest::addColumn<std::vector<ArchiveEntry>>("entries");
        QTest::addColumn<ArchiveFormat>("format");
        QTest::addColumn<QString>("reason");
        // Most rows put this harmless entry before the bad one, so the emptiness check afterwards
        // proves the refusal comes before anything is written, not when the bad entry is reached.
        // The reason column is a substring the error text must contain. Hard links, devices and
        // FIFOs are written as tar archives, the rest as zip.
        const ArchiveEntry harmless{"ok/first.txt", Kind::file, "fine"};
        QTest::newRow("dot-dot") << std::vector<ArchiveEntry>{harmless, {"../sentinel/keep.txt", Kind::file, "evil"}}
                                 << ArchiveFormat::zip << "\"..\"";
        QTest::newRow("dot-dot inside") << std::vector<ArchiveEntry>{harmless, {"ok/../../x", Kind::file, "evil"}}
                                        << ArchiveFormat::zip << "\"..\"";
        // An absolute name that points straight at the sentinel file. The refusal must name it as
        // absolute rather than slip through because it contains no "..".
        QTest::newRow("absolute") << std::vector<ArchiveEntry>{
            harmless, {(root() / "sentinel" / "keep.txt").string(), Kind::file, "evil"}} << ArchiveFormat::zip
                                  << "absolute";
        QTest::newRow("link to outside") << std::vector<ArchiveEntry>{
            harmless, {"ok/out", Kind::symlink, (root() / "sentinel").string()}} << ArchiveFormat::zip << "link";
        // A relative link "../sentinel" followed by a file entry beneath it: the file would be
        // written through the link into sentinel/ unless the link is refused first.
        QTest::newRow("entry under a link") << std::vector<ArchiveEntry>{
            {"out", Kind::symlink, "../sentinel"}, {"out/keep.txt", Kind::file, "evil"}} << ArchiveFormat::zip
                                            << "link";
        QTest::newRow("hard link") << std::vector<ArchiveEntry>{
            harmless, {"ok/hard", Kind::hardlink, (root() / "sentinel" / "keep.txt").string()}}
                                   << ArchiveFormat::tar << "hard link";
        QTest::newRow("device") << std::vector<ArchiveEntry>{harmless, {"ok/null", Kind::device, ""}}
                                << ArchiveFormat::tar << "special file";
        QTest::newRow("fifo") << std::vector<ArchiveEntry>{harmless, {"ok/pipe", Kind::fifo, ""}}
                              << ArchiveFormat::tar << "special file";
    }

    void hostileArchivesAreRefusedWhole()
    {
        QFETCH(std::vector<ArchiveEntry>, entries);
        QFETCH(ArchiveFormat, format);
        QFETCH(QString, reason);
        freshFolders();
        const std::string sentinelBefore = talvoro::test::folderFingerprint(root() / "sentinel");
        const fs::path archive = root() / "hostile.archive";
        talvoro::test::writeArchive(archive, entries, format);
        // If extraction returns instead of throwing, QFAIL ends the row. When ArchiveError is
        // caught, the checks after the try block still run, so each row verifies the message, an
        // empty target/ and an unchanged sentinel.
        try {
            talvoro::extractArchiveSafely(archive, root() / "target");
            QFAIL("a hostile archive was unpacked");
        } catch (const talvoro::ArchiveError& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(reason), error.what());
        }
        // Nothing written at all, not even the harmless entry before it.
        QVERIFY(fs::is_empty(root() / "target"));
        QCOMPARE(talvoro::test::folderFingerprint(root() / "sentinel"), sentinelBefore);
    }

    void linkPlantedInTargetIsNotFollowed()
    {
        freshFolders();
        // A link named skill, already inside target/, leads to sentinel/, so the entry
        // skill/keep.txt would land in sentinel/keep.txt if extraction followed it. The test only
        // demands an ArchiveError and an unchanged sentinel, because target/ is not empty here: it
        // holds the link.
        fs::create_directory_symlink(root() / "sentinel", root() / "target" / "skill");
        const std::string sentinelBefore = talvoro::test::folderFingerprint(root() / "sentinel");
        const fs::path archive = root() / "skill.zip";
        talvoro::test::writeArchive(archive, {{"skill/keep.txt", Kind::file, "evil"}});
        QVERIFY_THROWS_EXCEPTION(talvoro::ArchiveError, talvoro::extractArchiveSafely(archive, root() / "target"));
        QCOMPARE(talvoro::test::folderFingerprint(root() / "sentinel"), sentinelBefore);
    }

    void targetReachedThroughALinkIsResolvedFirst()
    {
        freshFolders();
        // The destination is given as via-link, a symlink to target/. The file must appear under
        // the real target/, so a link in the destination path itself is accepted rather than
        // refused.
        fs::create_directory_symlink(root() / "target", root() / "via-link");
        const fs::path archive = root() / "plain.zip";
        talvoro::test::writeArchive(archive, {{"a/b.txt", Kind::file, "b"}});
        talvoro::extractArchiveSafely(archive, root() / "via-link");
        QCOMPARE(talvoro::test::readFile(root() / "target" / "a" / "b.txt"), std::string("b"));
    }

    void unpackedSizeIsCappedBeforeWriting_data()
    {
        QTest::addColumn<std::vector<ArchiveEntry>>("entries");
        QTest::addColumn<quint64>("totalBytes");
        QTest::addColumn<quint64>("ratio");
        QTest::addColumn<QString>("message");
        // Random bytes do not compress: only the total can stop them.
        std::string noise(300000, '\0');
        // Each byte is the top 8 bits of a 32-bit state, advanced by a multiply-and-add that wraps
        // modulo 2^32 and seeded with 12345, so the noise is the same on every run.
        std::uint32_t state = 12345;
        for (char& c : noise) c = char((state = state * 1664525u + 1013904223u) >> 24);
        // Two 300,000-byte noise files unpack to 600,000 bytes, over the 500,000-byte total. Their
        // ratio of about 1 stays far under 100, so only the total can fire. The expected text
        // shows those counts as 600 KB and 500 KB.
        QTest::newRow("over the total") << std::vector<ArchiveEntry>{{"a.bin", Kind::file, noise, 0644},
                                                                     {"b.bin", Kind::file, noise, 0644}}
                                        << quint64(500000) << quint64(100)
                                        << "it unpacks to more than 600 KB, over the 500 KB allowed";
        // Zeros pack a thousandfold.
        QTest::newRow("over the ratio") << std::vector<ArchiveEntry>{{"ok.txt", Kind::file, "fine", 0644},
                                                                     {"zeros.bin", Kind::file, std::string(4 << 20, '\0'), 0644}}
                                        << (quint64(1) << 30) << quint64(100)
                                        << "it unpacks to more than 4.2 MB, over 100 times its own size";
    }

    // In the ratio row, 4 << 20 is 4,194,304 zero bytes plus the 4-byte ok.txt, 4,194,308 in all,
    // which the message shows as 4.2 MB. The 1 GiB total is no obstacle, so only the 100-fold
    // ratio against the small compressed archive refuses it. The limits are passed as {total
    // bytes, ratio}.
    void unpackedSizeIsCappedBeforeWriting()
    {
        QFETCH(std::vector<ArchiveEntry>, entries);
        QFETCH(quint64, totalBytes);
        QFETCH(quint64, ratio);
        QFETCH(QString, message);
        freshFolders();
        const fs::path archive = root() / "large.zip";
        talvoro::test::writeArchive(archive, entries);
        try {
            talvoro::extractArchiveSafely(archive, root() / "target", {totalBytes, ratio});
            QFAIL("not refused");
        } catch (const talvoro::ArchiveError& error) {
            QCOMPARE(QString::fromStdString(error.what()), message);
        }
        QVERIFY(fs::is_empty(root() / "target")); // nothing was written
        // Within the limits the same archive unpacks.
        talvoro::extractArchiveSafely(archive, root() / "target", {std::uint64_t(1) << 30, 10000});
        // The second run allows 1 GiB and a ratio of 10000, which both rows fit, so the same
        // archive must then unpack. The last entry's size on disk must equal the bytes it was
        // built from.
        QCOMPARE(fs::file_size(root() / "target" / entries.back().name), entries.back().content.size());
    }

    void lyingSizesStopAtTheCapWhileWriting()
    {
        // 8 MB of zeros whose headers claim 100 bytes: the check before
        // writing believes them, the count while writing does not.
        freshFolders();
        const fs::path archive = root() / "lying.zip";
        // The script deflates 8 MiB of zeros, then writes 100 into the 32-bit little-endian size
        // fields it locates in the local header and in the central-directory record. Both headers
        // then understate the content.
        QProcess python;
        python.start("/usr/bin/python3", {"-c", R"PY(
import struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("zeros.bin", bytes(8 << 20))
data = bytearray(open(path, "rb").read())
struct.pack_into("<I", data, 22, 100)
central = data.find(b"PK\x01\x02")
struct.pack_into("<I", data, central + 24, 100)
open(path, "wb").write(data)
)PY", QString::fromStdString(archive.string())});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // A ratio of 100 against an archive of a few kilobytes caps output far below 8 MiB. The
        // count taken while writing must therefore stop the stream, even though both headers claim
        // 100 bytes.
        const talvoro::ArchiveLimits limits{std::uint64_t(1) << 30, 100};
        try {
            talvoro::extractArchiveSafely(archive, root() / "target", limits);
            QFAIL("not refused");
        } catch (const talvoro::ArchiveError& error) {
            QVERIFY2(QString(error.what()).startsWith("it unpacks to more than "), error.what());
        }
        const fs::path written = root() / "target" / "zeros.bin";
        // Either outcome passes: no zeros.bin at all, or one no longer than the archive's size
        // times the ratio. An archive of 8,000 bytes, for example, gives a cap of 800,000 bytes.
        const auto cap = fs::file_size(archive) * limits.ratio;
        QVERIFY2(!fs::exists(written) || fs::file_size(written) <= cap,
                 qPrintable(QString::number(fs::file_size(written))));
    }

    void foldersArePrivateWhateverTheUmask()
    {
        const fs::path archive = root() / "nested.zip";
        talvoro::test::writeArchive(archive, {{"App/", Kind::folder, "", 0755},
                                              {"App/lib/deep/x.txt", Kind::file, "x", 0644}});
        // Three umasks are tried: none, the usual 022, and 0277, which would strip even the
        // owner's write bit. Every created folder must still be exactly 0700, ignoring the 0755
        // the archive gives App/, so folder modes come from neither the umask nor the archive.
        for (const mode_t mask : {0000, 0022, 0277}) {
            freshFolders();
            // The umask is restored before the comparisons. A failing QCOMPARE, which returns from
            // the slot, then leaves the process umask as it was.
            const mode_t previous = ::umask(mask);
            talvoro::extractArchiveSafely(archive, root() / "target");
            ::umask(previous);
            for (const char* folder : {"App", "App/lib", "App/lib/deep"}) {
                struct stat info{};
                QCOMPARE(::stat((root() / "target" / folder).c_str(), &info), 0);
                QCOMPARE(info.st_mode & 07777, 0700u);
            }
        }
    }

    // Plain text under a .zip name must raise ArchiveError rather than quietly unpack nothing, and
    // target/ must stay empty.
    void notAnArchiveIsAnError()
    {
        freshFolders();
        talvoro::test::writeFile(root() / "junk.zip", "this is not a zip archive at all");
        QVERIFY_THROWS_EXCEPTION(talvoro::ArchiveError,
                                 talvoro::extractArchiveSafely(root() / "junk.zip", root() / "target"));
        QVERIFY(fs::is_empty(root() / "target"));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, which is enough because nothing in
// this file creates widgets.
QTEST_GUILESS_MAIN(SafeArchiveTest)
#include "safe_archive_test.moc"
