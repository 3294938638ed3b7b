// The recording screen's animations on the shared frame clock: they run on
// one timer per window, only while something animates, and a frame that
// changes nothing visible paints nothing.
#include "AppTestEnvironment.h"

#include "app/common/AnimationClock.h"
#include "app/recording/LevelBars.h"
#include "app/common/PulsingDot.h"
#include "app/recording/RecordButton.h"

#include <QtTest>

#include <QHBoxLayout>

#include <atomic>

using namespace talvoro;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

const QColor indigo(88, 86, 214);

} // namespace

class MetersTest : public QObject {
    Q_OBJECT

private slots:
    // Silence holds every bar at its smallest: after the first frame the
    // meter draws nothing more; sound moves it again.
    void aStillMeterPaintsNothing()
    {
        std::atomic<float> level{0.0f};
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* bars = new LevelBars(indigo, [&] { return level.load(); }, 52, 3, 22, &window);
        layout->addWidget(bars);
        window.resize(480, 60);
        bars->setActive(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(bars->isAnimating());
        QTest::qWait(200);
        PaintCounter counter(bars);
        const int framesBefore = bars->drawnFrames();
        QTest::qWait(500);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(bars->drawnFrames(), framesBefore);

        level = 0.8f;
        QTRY_VERIFY(counter.paints >= 5);
        QVERIFY(bars->drawnFrames() >= framesBefore + 5);
        test::saveScreenshot(window, QStringLiteral("meter-sound"));
    }

    // Bars on whole device pixels stay centred on the middle line, keep
    // their order and width, and never shrink below the round cap.
    void deviceBarsAreCentredAndWhole_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("level");
        QTest::newRow("1x silent") << 1.0 << 0.0;
        QTest::newRow("1x loud") << 1.0 << 1.0;
        QTest::newRow("2x half") << 2.0 << 0.5;
        QTest::newRow("1.25x loud") << 1.25 << 0.9;
    }
    void deviceBarsAreCentredAndWhole()
    {
        QFETCH(double, ratio);
        QFETCH(double, level);
        const QSizeF surface(456 - 100, 22);
        const auto bars = LevelBars::deviceBars(LevelBars::barRects(52, 3, 22, surface, 12.34, level), ratio);
        QCOMPARE(int(bars.size()), 52);
        const int middle2 = int(std::lround(surface.height() * ratio)); // twice the middle line
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const QRect& bar = bars[i];
            QVERIFY(std::abs((bar.top() * 2 + bar.height()) - middle2) <= 1);
            QCOMPARE(bar.width(), int(std::lround(3 * ratio)));
            QVERIFY(bar.height() >= int(std::lround(3 * ratio)) - 1);
            QVERIFY(bar.top() >= 0 && bar.bottom() < int(std::ceil(surface.height() * ratio)) + 1);
            if (i > 0) QVERIFY(bar.left() > bars[i - 1].right());
        }
    }

    // One clock serves every animation of a window and stops with the last.
    void oneClockPerWindowRunsOnlyWhileSomethingAnimates()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* bars = new LevelBars(indigo, [] { return 0.5f; }, 26, 3, 20, &window);
        auto* dot = new PulsingDot(QColor(255, 59, 48), 9, &window);
        auto* button = new RecordButton(&window);
        layout->addWidget(bars);
        layout->addWidget(dot);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        AnimationClock* clock = AnimationClock::of(&window);
        QCOMPARE(AnimationClock::of(bars), clock);
        QCOMPARE(AnimationClock::of(button), clock);
        QCOMPARE(window.findChildren<AnimationClock*>().size(), 1);
        QVERIFY(dot->isAnimating()); // a shown dot pulses
        QVERIFY(clock->isRunning());

        bars->setActive(true);
        button->setRecording(true);
        QVERIFY(bars->isAnimating());
        QVERIFY(button->isHaloAnimating());
        const int haloBefore = button->haloFrames();
        QTest::qWait(400);
        QVERIFY(button->haloFrames() > haloBefore);
        QVERIFY(dot->opacity() < 1.0 || button->haloFrames() > haloBefore + 1);
        test::saveScreenshot(window, QStringLiteral("meter-dot-halo"));

        bars->setActive(false);
        button->setRecording(false);
        QVERIFY(clock->isRunning()); // the dot still pulses
        dot->hide();
        QVERIFY(!clock->isRunning());

        // Shown again, each animation joins the clock again.
        dot->show();
        bars->setActive(true);
        QVERIFY(clock->isRunning());
        window.hide();
        QVERIFY(!bars->isAnimating());
        QVERIFY(!dot->isAnimating());
        QVERIFY(!clock->isRunning());
    }

    // An animation destroyed while subscribed leaves the clock working for
    // the others and idle once they are done.
    void aDestroyedAnimationLeavesTheClock()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* first = new LevelBars(indigo, [] { return 0.5f; }, 10, 3, 20, &window);
        auto* second = new LevelBars(indigo, [] { return 0.9f; }, 10, 3, 20, &window);
        layout->addWidget(first);
        layout->addWidget(second);
        first->setActive(true);
        second->setActive(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AnimationClock* clock = AnimationClock::of(&window);
        QVERIFY(clock->isRunning());
        delete first;
        const int before = second->drawnFrames();
        QTRY_VERIFY(second->drawnFrames() > before);
        second->setActive(false);
        QVERIFY(!clock->isRunning());
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    MetersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "meters_test.moc"
