// The transcript's segment rows: texts shown literally, fields opened in
// place (Return hands the value on, Escape discards it, focus loss keeps
// it), play from here and the split/cut menu.
#include "AppTestEnvironment.h"

#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace talvoro;
using Mode = SegmentRowDelegate::EditMode;

namespace {

std::vector<SegmentListItem> conversation()
{
    const QColor teal(48, 176, 199), orange(255, 149, 0);
    return {
        {0, 1.2, QStringLiteral("Good morning, shall we start with the numbers?"), QStringLiteral("Me"),
         QStringLiteral("Me"), teal, 2},
        {1, 59.5, QStringLiteral("<b>x</b> &amp; <i>markup</i> stays as typed"), QStringLiteral("Speaker 2"),
         QStringLiteral("Dana"), orange, 1},
        {2, 3600.0, QStringLiteral("And the quarterly review is tomorrow at nine, in the large room on the third "
                                   "floor, so please bring the printed slides."),
         QStringLiteral("Me"), QStringLiteral("Me"), teal, 2},
    };
}

struct Fixture {
    SegmentListModel model;
    SegmentListView view{&model};
    Fixture()
    {
        model.setItems(conversation());
        view.resize(640, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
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

// The rightmost column with ink in the rectangle of the rendered viewport.
int inkRight(QWidget* viewport, const QRect& area)
{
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
        const QString literal = conversation()[1].text;
        const QFontMetricsF metrics(TranscriptStyle::font(13));
        const int expected = int(metrics.horizontalAdvance(literal));
        const int drawn = inkRight(f.view.viewport(), f.textRect(1));
        QVERIFY2(drawn > expected * 0.9, qPrintable(QStringLiteral("ink to %1, text %2").arg(drawn).arg(expected)));
        QCOMPARE(f.model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Dana: ") + literal);
    }

    void returnSubmitsTextAndEscapeDiscardsIt()
    {
        Fixture f;
        QSignalSpy submitted(&f.model, &SegmentListModel::textSubmitted);
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.textRect(0).center());
        auto* field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), conversation()[0].text);
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Good morning, let us start."));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toInt(), 0);
        QCOMPARE(submitted.at(0).at(1).toString(), QStringLiteral("Good morning, let us start."));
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
        QCOMPARE(field->toPlainText(), conversation()[2].text);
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
        items[2].text = QStringLiteral("Changed elsewhere");
        f.model.setItems(items);
        f.view.setFocus();
        QTest::qWait(50);
        field = f.view.findChild<QPlainTextEdit*>();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), conversation()[0].text + QStringLiteral(" draft"));
        QCOMPARE(submitted.count(), 0);
    }

    void renameHandsTheRawKeyAndTheName()
    {
        Fixture f;
        QSignalSpy renamed(&f.model, &SegmentListModel::renameSubmitted);
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.nameRect(1).center());
        auto* field = f.view.findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("Dana")); // the display name, not the key
        QCOMPARE(field->placeholderText(), QStringLiteral("Name"));
        talvoro::test::saveScreenshot(f.view, QStringLiteral("segment-rows-renaming"));
        field->setText(QStringLiteral("Dana Scully"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(renamed.count(), 1);
        QCOMPARE(renamed.at(0).at(0).toString(), QStringLiteral("Speaker 2"));
        QCOMPARE(renamed.at(0).at(1).toString(), QStringLiteral("Dana Scully"));
    }

    void playFromHereAndKeyboard()
    {
        Fixture f;
        QSignalSpy play(&f.view, &SegmentListView::playRequested);
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.playRect(1).center());
        QCOMPARE(play.count(), 1);
        QCOMPARE(play.at(0).at(0).toDouble(), 59.5);

        f.view.setFocus();
        f.view.setCurrentIndex(f.model.index(0));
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
        QCOMPARE(split.at(0).at(0).value<TranscriptViewTexts::SplitKind>(), TranscriptViewTexts::SplitKind::split);
        QCOMPARE(split.at(1).at(0).value<TranscriptViewTexts::SplitKind>(), TranscriptViewTexts::SplitKind::truncate);
        QCOMPARE(split.at(0).at(1).toDouble(), 59.5);
    }

    void currentRowFollowsTheModel()
    {
        Fixture f;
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
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    SegmentListViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "segment_list_view_test.moc"
