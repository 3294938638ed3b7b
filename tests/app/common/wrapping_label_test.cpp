// Wrapped lines that carry file names, paths and ids: a word too wide for
// its line wraps at the "-", "_", "/" and "." inside it instead of running
// past the edge, while the text as set stays what is read out and copied.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "PopupMenu.h"

#include "app/common/NoticeBanner.h"
#include "app/common/WrappingLabel.h"
#include "app/settings/SettingsFormParts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

using namespace talvoro;

namespace {

enum class Line { banner, status, plain };

// A column holding the line as the application builds it;
// returns the label that shows the text.
WrappingLabel* addLine(QWidget& column, Line line, const QString& text)
{
    auto* layout = new QVBoxLayout(&column);
    switch (line) {
    case Line::banner: {
        // As the Record tab shows a message.
        auto* banner = new NoticeBanner({QStringLiteral(":/icons/error.svg"), QColor(255, 59, 48), 0.1, 0.25},
                                        text.toHtmlEscaped(), &column);
        banner->button()->setText(QStringLiteral("Dismiss"));
        layout->addWidget(banner, 0, Qt::AlignHCenter);
        break;
    }
    case Line::status: {
        auto* status = new settingsform::StatusLabel(&column);
        status->set(QString(), text, settingsform::red());
        layout->addWidget(status);
        break;
    }
    case Line::plain:
        layout->addWidget(new WrappingLabel(text, &column));
        break;
    }
    layout->addStretch(1);
    return column.findChild<WrappingLabel*>();
}

QString spoken(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); }

const QString trackFileMessage = QStringLiteral(
    "Audio is not being saved. The file “14B39C90-9AEF-4360-90EC-642AAC1165F9_mic.wav” could not be written: No space "
    "left on device. Free some disk space; the recording goes on and saves again as soon as it can.");

// A file name wider than a banner's line at any default font size.
const QString importedFileMessage = QStringLiteral(
    "Import failed: “2024-05-13_14-00-00_zoom_0123456789_weekly-planning-meeting_recording-of-the-whole-team_"
    "part-2.m4a” could not be read.");

} // namespace

class WrappingLabelTest : public QObject {
    Q_OBJECT
private slots:
    void wideWords_wrapInsideTheLine_data()
    {
        QTest::addColumn<Line>("line");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        // Neither a hyphen before a digit nor an underscore is a break for
        // the line breaker.
        QTest::newRow("track file in a banner") << Line::banner << 480 << trackFileMessage;
        QTest::newRow("folder in a status line")
            << Line::status << 300
            << QStringLiteral("Could not install the update: could not write “/opt/Talvoro-update-1D2E3F40-5A6B-4C7D-"
                              "8E9F-0A1B2C3D4E5F/talvoro”: No space left on device.");
        QTest::newRow("imported file in a narrow line")
            << Line::plain << 220
            << QStringLiteral("Import failed: “2024-05-13_14-00-00_zoom_0123456789.m4a” could not be read.");
    }

    void wideWords_wrapInsideTheLine()
    {
        QFETCH(Line, line);
        QFETCH(int, width);
        QFETCH(QString, text);
        QWidget column;
        WrappingLabel* label = addLine(column, line, text);
        QVERIFY(label);
        column.setFixedSize(width, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTest::qWait(50);
        test::saveScreenshot(column, QStringLiteral("wrapped-line-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        const QStringList clipped = test::clippedLabels(column);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
        // Read out and kept as set.
        QCOMPARE(label->text(), text);
        QCOMPARE(spoken(label), text);
    }

    // A notice whose text grows while it shows takes the height of all its
    // lines once the layouts have settled (one posted pass after another),
    // in a scrolled column as the Record tab holds it.
    void notice_growsWithItsText()
    {
        QScrollArea page;
        page.setWidgetResizable(true);
        auto* content = new QWidget(&page);
        auto* column = new QVBoxLayout(content);
        column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        auto* banner = new NoticeBanner({QStringLiteral(":/icons/error.svg"), QColor(255, 59, 48), 0.1, 0.25},
                                        QStringLiteral("The microphone track stopped being written."), content);
        banner->button()->setText(QStringLiteral("Dismiss"));
        column->addWidget(banner, 0, Qt::AlignHCenter);
        column->addStretch(1);
        page.setWidget(content);
        page.resize(banner->width() + 40, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::qWait(50);
        const int oneLine = banner->height();
        banner->setText((trackFileMessage + QStringLiteral(" ")).repeated(2).toHtmlEscaped());
        const QStringList clipped = test::clippedLabels(page);
        test::saveScreenshot(page, QStringLiteral("notice-grown"));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
        QVERIFY(banner->height() > 2 * oneLine);
    }

    void wideEnough_showsTheTextAsSet()
    {
        // Breaks go only where a word does not fit, and go again when it
        // does: an id at the end of a line moves to the next one whole.
        const QString text = QStringLiteral("Import failed: “2024-05-13_14-00-00_zoom_0123456789.m4a” could not be read.");
        QWidget column;
        WrappingLabel* label = addLine(column, Line::plain, text);
        const auto shown = [label] { return static_cast<QLabel*>(label)->text(); };
        column.setFixedSize(1200, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTRY_COMPARE(shown(), text);
        column.setFixedSize(220, 300);
        QTRY_VERIFY(shown() != text);
        column.setFixedSize(400, 300);
        QTRY_COMPARE(shown(), text);
        QCOMPARE(label->text(), text);
    }

    void copy_givesTheTextAsSet_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("keyboard") << false;
        QTest::newRow("menu") << true;
    }

    void copy_givesTheTextAsSet()
    {
        QFETCH(bool, fromMenu);
        QWidget column;
        WrappingLabel* label = addLine(column, Line::banner, importedFileMessage);
        column.setFixedSize(label->parentWidget()->width() + 24, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTest::qWait(50);
        QGuiApplication::clipboard()->clear();

        // The whole text, dragged over with the mouse.
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseMove(label, QPoint(label->width() - 1, label->height() - 1));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 1, label->height() - 1));
        QVERIFY(label->hasSelectedText());
        if (fromMenu) {
            QTimer::singleShot(0, [] { test::chooseFromPopup(QStringLiteral("&Copy")); });
            QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(label, &menu);
        } else {
            QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        }
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), importedFileMessage);
    }
};

int main(int argc, char** argv)
{
    test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    WrappingLabelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "wrapping_label_test.moc"
