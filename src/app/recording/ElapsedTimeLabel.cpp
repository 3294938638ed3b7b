#include "app/recording/ElapsedTimeLabel.h"

#include "app/recording/RecordingViewModel.h"
#include "app/common/TextSize.h"

#include <QEvent>

namespace talvoro {

ElapsedTimeLabel::ElapsedTimeLabel(RecordingViewModel& model, QWidget* parent) : QLabel(parent), model_(model)
{
    setFont(TextSize::monospaced(13));
    // Screen readers read a label without a name as its text, the time
    // itself; the description says what the time is.
    setAccessibleDescription(tr("Elapsed time"));
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ElapsedTimeLabel::refresh);
    connect(&model_, &RecordingViewModel::isRecordingChanged, this, &ElapsedTimeLabel::updateTimer);
    connect(&model_, &RecordingViewModel::isPausedChanged, this, &ElapsedTimeLabel::updateTimer);
    connect(&model_, &RecordingViewModel::recordingStartDateChanged, this, &ElapsedTimeLabel::refresh);
    refresh();
}

void ElapsedTimeLabel::refresh()
{
    const QString text = RecordingFiles::formatElapsed(model_.elapsedSeconds());
    if (text != this->text()) {
        if (text.size() != this->text().size()) fitTo(text);
        setText(text);
    }
    if (timer_.isActive()) {
        // Wake just after the next whole second so the text never lags.
        const qint64 ms = qint64(model_.elapsedSeconds() * 1000) % 1000;
        timer_.start(int(1000 - ms) + 5);
    }
}

void ElapsedTimeLabel::fitTo(const QString& text)
{
    // A label sized by its text asks the whole window for a new layout
    // whenever the text changes, every second here. Fixed to the widest
    // digits at the text's length, a tick repaints only the label; the
    // size changes at 10:00 and 1:00:00, and with the font.
    const QFontMetrics metrics(font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) widest = QChar(digit);
    QString sizing = text;
    for (QChar& c : sizing)
        if (c.isDigit()) c = widest;
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setText(sizing);
    setFixedSize(sizeHint());
}

void ElapsedTimeLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        const QString shown = text();
        fitTo(shown);
        setText(shown);
    }
}

void ElapsedTimeLabel::updateTimer()
{
    if (isVisible() && model_.isRecording() && !model_.isPaused())
        timer_.start(1000);
    else
        timer_.stop();
    refresh();
}

void ElapsedTimeLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    updateTimer();
}

void ElapsedTimeLabel::hideEvent(QHideEvent* event)
{
    QLabel::hideEvent(event);
    updateTimer();
}

} // namespace talvoro
