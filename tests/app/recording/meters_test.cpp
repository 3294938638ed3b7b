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
#include <QLinearGradient>
#include <QPainter>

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

// A surface that is not one flat colour, as a tool bar's gradient is not.
class GradientSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(250, 250, 250));
        gradient.setColorAt(1, QColor(40, 90, 160));
        painter.fillRect(rect(), gradient);
    }
};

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

    // A frame of the halo repaints the button alone: the style's polish
    // must not leave it transparent, which would repaint every widget
    // behind it on every frame.
    void aHaloFrameRepaintsOnlyTheButton()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* button = new RecordButton(&window);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setRecording(true);
        QTest::qWait(400); // the core's morph is over
        PaintCounter behind(&window);
        PaintCounter own(button);
        QTRY_VERIFY(own.paints >= 3);
        QCOMPARE(behind.paints, 0);
    }

    // A dot over a picture of its surface looks as if the surface showed
    // through, repaints nothing behind it, and takes a new picture when it
    // moves to another part of the surface.
    void aDotOverItsBackdropRepaintsNothingBehindIt()
    {
        GradientSurface window;
        window.resize(200, 120);
        auto* dot = new PulsingDot(QColor(255, 59, 48), 9, &window);
        dot->setOpaque(true);
        dot->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(dot->paintsOverBackdrop());

        PaintCounter behind(&window);
        PaintCounter own(dot);
        QTRY_VERIFY(own.paints >= 3);
        QCOMPARE(behind.paints, 0);

        // The same surface without a dot, for the pixels it shows there.
        GradientSurface surface;
        surface.resize(window.size());
        const QImage bare = surface.grab().toImage();
        for (const QPoint place : {QPoint(20, 20), QPoint(170, 90)}) {
            dot->move(place);
            const int before = own.paints;
            QTRY_VERIFY(own.paints >= before + 2);
            const QImage shown = window.grab().toImage();
            // The square's corners lie outside the circle: the surface's own
            // pixels, but for the rounding of a gradient drawn in pieces.
            for (const QPoint corner : {place, place + QPoint(8, 0), place + QPoint(0, 8), place + QPoint(8, 8)}) {
                const QColor a = shown.pixelColor(corner), b = bare.pixelColor(corner);
                QVERIFY2(std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
                             && std::abs(a.blue() - b.blue()) <= 2,
                         qPrintable(QStringLiteral("%1 over %2 at %3,%4")
                                        .arg(a.name(), b.name())
                                        .arg(corner.x())
                                        .arg(corner.y())));
            }
        }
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
