// Scrolls a one-hour transcript of 1,000 segments (or as many as the first
// argument says) through the segment list, painting each frame, and prints
// the time per frame. A frame must stay under 16.7 ms for 60 frames per
// second. Then, at the end of the list, the time to open a text field and
// to lay the rows out again after a resize. Runs on the offscreen platform
// unless another is chosen.
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace talvoro;

namespace {

// CPU time of this thread: unlike the wall clock it does not count the time
// other programs on a busy machine take from us.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::vector<SegmentListItem> oneHourTranscript(int count)
{
    static const char* words[] = {"the",     "quarterly", "numbers", "look",   "better",   "than",     "we",
                                  "expected", "so",       "let's",   "move",   "on",       "to",       "hiring",
                                  "budget",  "roadmap",   "customer", "feedback", "release", "schedule", "and"};
    const QColor colours[] = {QColor(48, 176, 199), QColor(255, 149, 0), QColor(175, 82, 222), QColor(52, 199, 89)};
    QRandomGenerator random(42);
    std::vector<SegmentListItem> items;
    double start = 0;
    for (int i = 0; i < count; ++i) {
        QString text;
        const int length = 6 + int(random.bounded(40));
        for (int w = 0; w < length; ++w)
            text += QString::fromLatin1(words[random.bounded(int(std::size(words)))]) + QLatin1Char(' ');
        const int speaker = int(random.bounded(4));
        const QString key = speaker == 0 ? QStringLiteral("Me") : QStringLiteral("Speaker %1").arg(speaker + 1);
        items.push_back({i, start, text.trimmed().toUtf8(), key, key, colours[speaker], count / 4});
        start += 3600.0 / count;
    }
    return items;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rowCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    SegmentListModel model;
    SegmentListView view(&model);
    view.resize(760, 560);
    view.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    model.setItems(oneHourTranscript(rowCount));
    view.doItemsLayout();
    view.viewport()->repaint();
    const double firstFrameMs = timer.nsecsElapsed() / 1e6;
    // The rest of the rows are laid out in batches while the event loop
    // runs; wait until the content height is final.
    // The scroll range grows only once the last batch is done, so the last
    // row having a place is the sign.
    const QModelIndex lastRow = model.index(rowCount - 1);
    const auto settle = [&view, &lastRow] {
        int lastMaximum = -1, stableRounds = 0;
        while (stableRounds < 5 || !view.visualRect(lastRow).isValid()) {
            QApplication::processEvents();
            const int maximum = view.verticalScrollBar()->maximum();
            stableRounds = maximum == lastMaximum ? stableRounds + 1 : 0;
            lastMaximum = maximum;
        }
    };
    settle();
    const double fullLayoutMs = timer.nsecsElapsed() / 1e6;

    // A steady scroll of 40 pixels per frame through the whole transcript,
    // then back up at 120 pixels per frame.
    QScrollBar* bar = view.verticalScrollBar();
    std::vector<double> frames, cpuFrames;
    auto scrollTo = [&](int value) {
        timer.restart();
        const double cpuStart = threadCpuMs();
        bar->setValue(value);
        view.viewport()->repaint();
        cpuFrames.push_back(threadCpuMs() - cpuStart);
        frames.push_back(timer.nsecsElapsed() / 1e6);
    };
    for (int value = 0; value <= bar->maximum(); value += 40)
        scrollTo(value);
    for (int value = bar->maximum(); value >= 0; value -= 120)
        scrollTo(value);

    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double f : frames)
        total += f;
    const auto percentile = [&](double p) { return sorted[std::size_t(p * double(sorted.size() - 1))]; };
    std::printf("segment list: %d rows, content height %d px, %zu frames\n", rowCount,
                bar->maximum() + view.viewport()->height(), frames.size());
    std::printf("first screen laid out and painted: %.2f ms; all rows laid out: %.2f ms\n", firstFrameMs,
                fullLayoutMs);
    std::printf("time per frame: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms (budget 16.7 ms)\n",
                total / double(frames.size()), percentile(0.5), percentile(0.95), sorted.back());
    std::sort(cpuFrames.begin(), cpuFrames.end());
    double cpuTotal = 0;
    for (double f : cpuFrames)
        cpuTotal += f;
    std::printf("CPU time per frame: mean %.3f ms, p95 %.3f ms, max %.3f ms\n", cpuTotal / double(cpuFrames.size()),
                cpuFrames[std::size_t(0.95 * double(cpuFrames.size() - 1))], cpuFrames.back());
    // At the end of the list: a text field opened on the second-to-last
    // row, then the window made narrower, so every row wraps anew.
    bar->setValue(bar->maximum());
    const QModelIndex target = model.index(rowCount > 1 ? rowCount - 2 : 0);
    timer.restart();
    view.openField(target, SegmentRowDelegate::EditMode::text);
    settle();
    const double openFieldMs = timer.nsecsElapsed() / 1e6;
    const bool fieldShown = view.indexWidget(target) && view.indexWidget(target)->isVisible() &&
                            view.viewport()->rect().intersects(view.visualRect(target));
    timer.restart();
    view.resize(view.width() - 120, view.height());
    QApplication::processEvents();
    const double resizeFirstMs = timer.nsecsElapsed() / 1e6;
    settle();
    const double resizeAllMs = timer.nsecsElapsed() / 1e6;
    const bool fieldKept = view.indexWidget(target) && view.indexWidget(target)->isVisible() &&
                           view.viewport()->rect().intersects(view.visualRect(target));
    std::printf("text field opened at the end, rows laid out again: %.2f ms (field %s)\n", openFieldMs,
                fieldShown ? "in view" : "NOT in view");
    std::printf("narrower by 120 px with the field open: first screen %.2f ms, all rows %.2f ms (field %s)\n",
                resizeFirstMs, resizeAllMs, fieldKept ? "in view" : "NOT in view");
    return 0;
}
