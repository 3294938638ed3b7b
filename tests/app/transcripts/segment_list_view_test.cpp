// The transcript's segment rows: texts shown literally, fields opened in
// place (Return hands the value on, Escape discards it, focus loss keeps
// it), play from here, the split/cut menu and text selected with the mouse.
#include "AppTestEnvironment.h"

#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/ShownText.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace talvoro;
using Mode = SegmentRowDelegate::EditMode;

namespace {

// Items hold their text as UTF-8 bytes; this converts it for comparison with the model's QString
// roles.
QString textOf(const SegmentListItem& item) { return QString::fromUtf8(item.text); }

// Three rows with ids 0 to 2 starting at 1.2, 59.5 and 3600 seconds. Each row holds a speaker key,
// a display name, a colour and the speaker's segment count, which the rename hint test reads as 2
// for "Me" and 1 for "Speaker 2". Row 1 holds literal markup, and row 2 is long enough to wrap at
// 640 pixels.
std::vector<SegmentListItem> conversation()
{
    const QColor teal(48, 176, 199), orange(255, 149, 0);
    return {
        {0, 1.2, "Good morning, shall we start with the numbers?", QStringLiteral("Me"), QStringLiteral("Me"), teal, 2},
        {1, 59.5, "<b>x</b> &amp; <i>markup</i> stays as typed", QStringLiteral("Speaker 2"), QStringLiteral("Dana"),
         orange, 1},
        {2, 3600.0, "And the quarterly review is tomorrow at nine, in the large room on the third floor, so please "
                    "bring the printed slides.",
         QStringLiteral("Me"), QStringLiteral("Me"), teal, 2},
    };
}

struct Fixture {
    // The model is declared before the view, so it is built first and destroyed after the view
    // that was given its address.
    SegmentListModel model;
    SegmentListView view{&model};
    Fixture()
    {
        model.setItems(conversation());
        view.resize(640, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // Asks the view's own delegate to lay out the row inside its visual rect, so clicks land where
    // the row draws its text, in viewport coordinates.
    QRect textRect(int row) const
    {
        const QModelIndex index = model.index(row);
        return view.rowDelegate()->layout(view.visualRect(index), index).text.toAlignedRect();
    }
    QRect nameRect(int row) const
    {
        const QModelIndex index = model.index(row);
        return view.rowDelegate()->layout(view.visualRect(index), index).name.toAlignedRect();
    }
    QRect playRect(int row) const
    {
        const QModelIndex index = model.index(row);
        return view.rowDelegate()->layout(view.visualRect(index), index).play.toAlignedRect();
    }
};

// A left-button drag on the viewport, as a hand makes it.
void drag(QWidget* viewport, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mousePress(viewport, Qt::LeftButton, modifiers, from);
    // The move carries the held left button in its button state, as a real drag does, so the view
    // treats it as a selection drag.
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, to);
}

// Where the text's first line has the boundary after `prefix`, nudged one
// pixel on so the nearest boundary is that one.
QPoint afterPrefix(const QRect& text, const QString& prefix)
{
    // The same font and size 13 are used for every expected width in this file. The y offset of 6
    // stays inside the first line.
    const QFontMetricsF metrics(TranscriptStyle::font(13));
    return QPoint(text.left() + int(std::lround(metrics.horizontalAdvance(prefix))) + 1, text.top() + 6);
}

QString copied(SegmentListView& view)
{
    // A known clipboard value first, so a Ctrl+C that copies nothing shows "(nothing copied)"
    // instead of an older copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("(nothing copied)"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

// The rightmost column with ink in the rectangle of the rendered viewport.
int inkRight(QWidget* viewport, const QRect& area)
{
    // Scans columns from the right and, within each column, rows from the top. It returns the
    // first column with a pixel whose lightness differs from the window background by more than
    // 60, or -1 when the area has no ink.
    const QImage image = viewport->grab(area).toImage();
    const QColor background = viewport->palette().color(QPalette::Window);
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.lightness() - background.lightness()) > 60)
                return x;
        }
    return -1;
}

} // namespace

class SegmentListViewTest : public QObject {
    Q_OBJECT
private slots:
    void markupIsShownLiterally()
    {
        Fixture f;
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows"));
        // Drawn as markup the row would show only "x & markup stays as
        // typed"; drawn literally the tags take their room.
        const QString literal = textOf(conversation()[1]);
        const QFontMetricsF metrics(TranscriptStyle::font(13));
        const int expected = int(metrics.horizontalAdvance(literal));
        const int drawn = inkRight(f.view.viewport(), f.textRect(1));
        // Rendered as markup, the tags would vanish and the ink would end well short. The 0.9
        // factor allows for the glyph edges while still failing that case.
        QVERIFY2(drawn > expected * 0.9, qPrintable(QStringLiteral("ink to %1, text %2").arg(drawn).arg(expected)));
        // The accessible text is the display name, a colon and a space, then the literal text with
        // its tags.
        QCOMPARE(f.model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Dana: ") + literal);
    }

    // A stored line break starts a new line of the row, whichever form it
    // takes; the lines are never run together.
    void lineBreaksStartNewLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("LF") << QStringLiteral("line one\nline two");
        QTest::newRow("CR LF") << QStringLiteral("line one\r\nline two");
        QTest::newRow("CR") << QStringLiteral("line one\rline two");
    }

    void lineBreaksStartNewLines()
    {
        QFETCH(QString, text);
        Fixture f;
        auto items = conversation();
        items[0].text = text.toUtf8();
        f.model.setItems(items);
        const QFontMetricsF metrics(TranscriptStyle::font(13));
        // The line height is rounded up so that two whole lines are the lower bound for the row's
        // text height.
        const int line = int(std::ceil(metrics.height()));
        // Two lines tall, not one and not three.
        QTRY_VERIFY2(f.textRect(0).height() >= 2 * line, qPrintable(QString::number(f.textRect(0).height())));
        const QRect rect = f.textRect(0);
        QVERIFY2(rect.height() < 3 * line, qPrintable(QString::number(rect.height())));
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows-two-lines-") +
                                                  QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' ')));
        // Each line's ink ends where its own words end.
        const int first = inkRight(f.view.viewport(), QRect(rect.left(), rect.top(), rect.width(), line));
        // The second band starts 2 pixels below the first line's height, so it does not catch ink
        // from the first line.
        const int second = inkRight(f.view.viewport(), QRect(rect.left(), rect.top() + line + 2, rect.width(), line));
        // A tolerance of 3 pixels; a missing break would push the first line's ink out to the
        // width of the whole text.
        QVERIFY2(std::abs(first - metrics.horizontalAdvance(QStringLiteral("line one"))) <= 3,
                 qPrintable(QString::number(first)));
        QVERIFY2(std::abs(second - metrics.horizontalAdvance(QStringLiteral("line two"))) <= 3,
                 qPrintable(QString::number(second)));
    }

    void returnSubmitsTextAndEscapeDiscardsIt()
    {
        Fixture f;
        QSignalSpy submitted(&f.model, &SegmentListModel::textSubmitted);
        // A double click on the text opens a QPlainTextEdit child in place, filled with the stored
        // text.
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.textRect(0).center());
        auto* field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), textOf(conversation()[0]));
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Good morning, let us start."));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        // The first argument is 0 here, which is both the row and the item's first value. The
        // second is the whole new text.
        QCOMPARE(submitted.at(0).at(0).toInt(), 0);
        QCOMPARE(submitted.at(0).at(1).toString(), QStringLiteral("Good morning, let us start."));
        // Return closes the field as well as handing on the text.
        QTRY_VERIFY(!f.view.findChild<QPlainTextEdit*>());

        // Escape after typing discards; the next opening starts from the
        // stored text again.
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.textRect(2).center());
        field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral(" typo"));
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(submitted.count(), 1);
        QTRY_VERIFY(!f.view.findChild<QPlainTextEdit*>());
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.textRect(2).center());
        field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        // The reopened field shows the stored text, proving the typo from before Escape was not
        // kept.
        QCOMPARE(field->toPlainText(), textOf(conversation()[2]));
    }

    void focusLossKeepsTheFieldAndDraftAcrossUpdates()
    {
        Fixture f;
        QSignalSpy submitted(&f.model, &SegmentListModel::textSubmitted);
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.textRect(0).center());
        auto* field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral(" draft"));
        // The playback position moves and another row's text is published:
        // neither touches the open field.
        f.model.setCurrentID(2);
        auto items = conversation();
        items[2].text = "Changed elsewhere";
        f.model.setItems(items);
        // Taking focus away from the field must neither submit nor close it. The short wait lets
        // queued focus and layout events run before the check.
        f.view.setFocus();
        QTest::qWait(50);
        field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), textOf(conversation()[0]) + QStringLiteral(" draft"));
        QCOMPARE(submitted.count(), 0);
    }

    void renameHandsTheRawKeyAndTheName()
    {
        Fixture f;
        QSignalSpy renamed(&f.model, &SegmentListModel::renameSubmitted);
        // A single click on the name, unlike the text, opens a one-line field.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.nameRect(1).center());
        auto* field = f.view.findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("Dana")); // the display name, not the key
        QCOMPARE(field->placeholderText(), QStringLiteral("Name"));
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows-renaming"));
        field->setText(QStringLiteral("Dana Scully"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(renamed.count(), 1);
        // The first argument is the speaker key, not the display name shown in the field, so every
        // segment with that key can be renamed.
        QCOMPARE(renamed.at(0).at(0).toString(), QStringLiteral("Speaker 2"));
        QCOMPARE(renamed.at(0).at(1).toString(), QStringLiteral("Dana Scully"));
    }

    // The hint beside an open name field counts the speaker's segments; a
    // screen reader hears it as the field's description.
    void renameHintCountsTheSegments_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("hint");
        // Row 1's speaker has a count of 1 and gets the singular "segment"; row 0's has 2 and gets
        // the plural.
        QTest::newRow("one segment") << 1 << QStringLiteral("↵ renames “Speaker 2” in all 1 segment");
        QTest::newRow("two segments") << 0 << QStringLiteral("↵ renames “Me” in all 2 segments");
    }
    void renameHintCountsTheSegments()
    {
        QFETCH(int, row);
        QFETCH(QString, hint);
        Fixture f;
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.nameRect(row).center());
        auto* field = f.view.findChild<QLineEdit*>();
        QVERIFY(field);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Description), hint);
    }

    void playFromHereAndKeyboard()
    {
        Fixture f;
        QSignalSpy play(&f.view, &SegmentListView::playRequested);
        // A click on row 1's play button requests playback from that row's start, 59.5 seconds.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.playRect(1).center());
        QCOMPARE(play.count(), 1);
        QCOMPARE(play.at(0).at(0).toDouble(), 59.5);

        f.view.setFocus();
        f.view.setCurrentIndex(f.model.index(0));
        // From row 0, Down makes row 1 current, so Space plays from its start as the button did.
        // F2 then opens the name field.
        QTest::keyClick(&f.view, Qt::Key_Down);
        QTest::keyClick(&f.view, Qt::Key_Space);
        QCOMPARE(play.count(), 2);
        QCOMPARE(play.at(1).at(0).toDouble(), 59.5);
        QTest::keyClick(&f.view, Qt::Key_F2);
        QVERIFY(f.view.findChild<QLineEdit*>());
    }

    void contextMenuAsksForSplitOrCutAtTheStart()
    {
        Fixture f;
        QSignalSpy split(&f.view, &SegmentListView::splitRequested);
        for (int item = 0; item < 2; ++item) {
            // Armed before the event is sent, so the timer fires while the popup is open and
            // triggers the chosen entry: the first on the first pass, the second on the next.
            QTimer::singleShot(100, [item] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                const QList<QAction*> actions = menu->actions();
                QCOMPARE(actions.size(), 2);
                QCOMPARE(actions[0]->text(), QStringLiteral("Split Into Two Recordings Here…"));
                QCOMPARE(actions[1]->text(), QStringLiteral("Delete Everything From Here…"));
                actions[item]->trigger();
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, f.textRect(1).center(),
                                    f.view.viewport()->mapToGlobal(f.textRect(1).center()));
            QApplication::sendEvent(f.view.viewport(), &event);
            QTRY_COMPARE(split.count(), item + 1);
        }
        // The first pass chose split and the second truncate. Both carry row 1's start, 59.5
        // seconds, as the point of the cut.
        QCOMPARE(split.at(0).at(0).value<TranscriptViewTexts::SplitKind>(), TranscriptViewTexts::SplitKind::split);
        QCOMPARE(split.at(1).at(0).value<TranscriptViewTexts::SplitKind>(), TranscriptViewTexts::SplitKind::truncate);
        QCOMPARE(split.at(0).at(1).toDouble(), 59.5);
    }

    // The row converts only the start of a long UTF-8 text; what it shows
    // must be the cut of the whole text, whatever the character at the cut.
    void rowsShowTheCutOfTheWholeText_data()
    {
        QTest::addColumn<QString>("full");
        const qsizetype limit = SegmentListModel::shownTextLimit;
        const std::pair<const char*, QString> characters[] = {
            {"ASCII", QStringLiteral("a")},
            {"two bytes", QString::fromUtf8("\xC3\xA9")},
            {"three bytes", QString::fromUtf8("\xE2\x82\xAC")},
            {"four bytes, two units", QString::fromUtf8("\xF0\x9F\x98\x80")},
        };
        for (const auto& [name, character] : characters) {
            // Units are UTF-16 code units: 1 for each of the first three characters and 2 for the
            // four-byte one, so each count is measured in units against the limit.
            const qsizetype units = character.size();
            // Counts just below, at and just above the limit in units, plus three times the limit,
            // so the cut is tried at every position around the character boundary.
            for (const qsizetype count : {limit / units - 1, limit / units, limit / units + 1, 3 * limit})
                QTest::newRow(qPrintable(QStringLiteral("%1 x %2").arg(QLatin1String(name)).arg(count)))
                    << character.repeated(count);
        }
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The limit minus 2 ASCII units come first, so surrogate pairs begin at unit limit - 2 and
        // lie on both sides of the limit.
        QTest::newRow("a pair across the cut") << QString(limit - 2, QLatin1Char('a')) + emoji.repeated(4000);
        // These two rows put the cut where byte offsets and unit offsets differ: three UTF-8 bytes
        // per unit before the switch, one after it, or the reverse.
        QTest::newRow("three bytes then ASCII")
            << QString::fromUtf8("\xE2\x82\xAC").repeated(limit - 3) + QString(20000, QLatin1Char('b'));
        QTest::newRow("ASCII then three bytes")
            << QString(limit - 3, QLatin1Char('b')) + QString::fromUtf8("\xE2\x82\xAC").repeated(20000);
    }

    void rowsShowTheCutOfTheWholeText()
    {
        QFETCH(QString, full);
        SegmentListModel model;
        auto items = conversation();
        items[1].text = full.toUtf8();
        model.setItems(items);
        // The expected text is the cut of the whole string, so a row that converts only a prefix
        // of the bytes must still agree with it.
        const QString expected = ShownText::cut(full, SegmentListModel::shownTextLimit);
        QCOMPARE(model.index(1).data(SegmentListModel::ShownTextRole).toString(), expected);
        QCOMPARE(model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Dana: ") + expected);
        // TextRole keeps the full text unchanged; only the shown text is cut.
        QCOMPARE(model.index(1).data(SegmentListModel::TextRole).toString(), full);
    }

    void selectionCopiesThePartOfTheWholeText_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        // 6000 units plus "the end" is 6007 units. The rows below show the shown cut keeps 4999
        // original units and then an ellipsis at index 4999.
        const QString longText = QString(6000, QLatin1Char('a')) + QStringLiteral("the end");
        QTest::newRow("inside a short text") << QStringLiteral("Good morning all") << 5 << 12
                                             << QStringLiteral("morning");
        QTest::newRow("dragged backwards") << QStringLiteral("Good morning all") << 12 << 5
                                           << QStringLiteral("morning");
        QTest::newRow("inside the shown start") << longText << 10 << 13 << QStringLiteral("aaa");
        // The ellipsis stands for everything cut off.
        QTest::newRow("through the ellipsis") << longText << 4990 << 5000 << longText.mid(4990);
        // Selecting only the ellipsis, from 4999 to 5000, yields everything from unit 4999 to the
        // end of the whole text.
        QTest::newRow("the ellipsis alone") << longText << 4999 << 5000 << longText.mid(4999);
        // Stopping just before the ellipsis yields only the 9 original units from 4990, with
        // nothing of the cut-off part.
        QTest::newRow("up to the ellipsis") << longText << 4990 << 4999 << longText.mid(4990, 9);
    }

    void selectionCopiesThePartOfTheWholeText()
    {
        QFETCH(QString, full);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, expected);
        const QString shown = ShownText::cut(full, SegmentListModel::shownTextLimit);
        // Anchor and position may come in either order; the swapped row above expects the same
        // "morning".
        QCOMPARE(SegmentTextSelection({0, anchor, position}).selectedText(full, shown), expected);
    }

    void dragSelectsPartOfATextAndCopiesIt()
    {
        Fixture f;
        const QString text = textOf(conversation()[2]);
        const QRect rect = f.textRect(2);
        // From just after "And the " to just after "quarterly" selects exactly that word, because
        // afterPrefix lands one pixel past each boundary.
        drag(f.view.viewport(), afterPrefix(rect, QStringLiteral("And the ")),
             afterPrefix(rect, QStringLiteral("And the quarterly")));
        QCOMPARE(f.view.selectedText(), QStringLiteral("quarterly"));
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows-text-selected"));
        QCOMPARE(copied(f.view), QStringLiteral("quarterly"));

        // Shift extends from the same anchor, here to the end of the last
        // wrapped line.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(rect.right() - 1, rect.bottom() - 3));
        // Extending to the last wrapped line's end selects everything after "And the " to the end
        // of the text.
        QCOMPARE(copied(f.view), text.mid(QStringLiteral("And the ").size()));
        // Backwards from the middle of the first line to above the text.
        drag(f.view.viewport(), afterPrefix(rect, QStringLiteral("And the")),
             QPoint(rect.center().x(), rect.top() - 10));
        // Dragging above the text clamps to its start, so the selection runs from the start to the
        // anchor.
        QCOMPARE(copied(f.view), QStringLiteral("And the"));

        // A plain click selects nothing.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, afterPrefix(rect, QStringLiteral("And")));
        // A click without a drag or Shift clears the previous selection.
        QVERIFY(f.view.selectedText().isEmpty());
    }

    void cutTextCopiesToItsRealEnd()
    {
        SegmentListModel model;
        SegmentListView view(&model);
        auto items = conversation();
        QString huge;
        // Builds "word0 word1 ..." until it passes 200000 characters, far beyond the shown limit,
        // so the row is cut and taller than the list.
        for (int i = 0; huge.size() < 200000; ++i)
            huge += QStringLiteral("word%1 ").arg(i);
        items[0].text = huge.toUtf8();
        model.setItems(items);
        view.resize(640, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex index = model.index(0);
        const QRect rect = view.rowDelegate()->layout(view.visualRect(index), index).text.toAlignedRect();
        // The row is taller than the list: dragging below the list scrolls
        // it and selects on to the end of the text, which the copy holds
        // whole.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, afterPrefix(rect, QStringLiteral("word0 ")));
        // Each move below the viewport scrolls the list further. The 400-step bound ends the loop
        // even if scrolling stops short of the maximum.
        for (int step = 0; step < 400 && view.verticalScrollBar()->value() < view.verticalScrollBar()->maximum();
             ++step) {
            const QPoint at(rect.center().x(), view.viewport()->height() + 200);
            QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             {});
            QApplication::sendEvent(view.viewport(), &move);
        }
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(rect.center().x(), view.viewport()->height()));
        QVERIFY(view.verticalScrollBar()->value() > 0);
        // The copy is the whole stored text after "word0 ", trailing space included, not the shown
        // cut with its ellipsis.
        QCOMPARE(copied(view), huge.mid(QStringLiteral("word0 ").size()));
    }

    // Selecting must leave every other use of the mouse and keys as it was.
    void selectingKeepsClicksEditingAndKeys()
    {
        Fixture f;
        QSignalSpy play(&f.view, &SegmentListView::playRequested);
        QSignalSpy submitted(&f.model, &SegmentListModel::textSubmitted);
        // A drag that starts on the text and ends on the name or the play
        // button is a selection, not a click on them.
        drag(f.view.viewport(), f.textRect(1).center(), f.nameRect(1).center());
        // No name field opened, so a drag ending on the name is not taken as a click on it.
        QVERIFY(!f.view.findChild<QLineEdit*>());
        drag(f.view.viewport(), f.textRect(1).center(), f.playRect(1).center());
        QCOMPARE(play.count(), 0);
        QVERIFY(!f.view.selectedText().isEmpty());

        // The highlight moving with playback keeps the selection; a new text
        // for the row ends it.
        drag(f.view.viewport(), afterPrefix(f.textRect(0), QStringLiteral("Good ")),
             afterPrefix(f.textRect(0), QStringLiteral("Good morning")));
        // Moving the playback highlight onto row 0 leaves its selection intact.
        f.model.setCurrentID(0);
        QCOMPARE(f.view.selectedText(), QStringLiteral("morning"));
        auto items = conversation();
        items[0].text = "Good evening, shall we start with the numbers?";
        // Publishing a changed text for row 0 ends the selection on it.
        f.model.setItems(items);
        QVERIFY(f.view.selectedText().isEmpty());

        // Keys move from the row the press made current; Return edits it.
        drag(f.view.viewport(), afterPrefix(f.textRect(0), QStringLiteral("Good ")),
             afterPrefix(f.textRect(0), QStringLiteral("Good evening")));
        // The press of the drag gave the view focus and made row 0 current, so Down moves to row 1
        // and Space plays from 59.5 seconds.
        QVERIFY(f.view.hasFocus());
        QTest::keyClick(&f.view, Qt::Key_Down);
        QCOMPARE(f.view.currentIndex().row(), 1);
        QTest::keyClick(&f.view, Qt::Key_Space);
        QCOMPARE(play.count(), 1);
        QCOMPARE(play.at(0).at(0).toDouble(), 59.5);

        // A double click on the selected text edits the whole stored text.
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, afterPrefix(f.textRect(0), QStringLiteral("Good")));
        // The double click clears the selection and opens the field on the whole stored text, not
        // the selected part. Typing then appends to it.
        auto* field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), textOf(items[0]));
        QVERIFY(f.view.selectedText().isEmpty());
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral(" Yes."));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(1).toString(), textOf(items[0]) + QStringLiteral(" Yes."));
    }

    void currentRowFollowsTheModel()
    {
        Fixture f;
        // Only the row whose id was set reports IsCurrentRole. Setting nullopt leaves no current
        // row.
        f.model.setCurrentID(1);
        QVERIFY(f.model.index(1).data(SegmentListModel::IsCurrentRole).toBool());
        QVERIFY(!f.model.index(0).data(SegmentListModel::IsCurrentRole).toBool());
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows-current"));
        f.model.setCurrentID(std::nullopt);
        QVERIFY(!f.model.index(1).data(SegmentListModel::IsCurrentRole).toBool());
    }
};

int main(int argc, char** argv)
{
    // The environment is created before the QApplication and destroyed after it.
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    SegmentListViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "segment_list_view_test.moc"
