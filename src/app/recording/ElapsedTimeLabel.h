#pragma once
// The live elapsed-time text of a recording (m:ss, then h:mm:ss), counted
// from the model's start date. It ticks once a second, only while a
// recording runs unpaused and the label is on screen. Its size stays put
// while the digits change.
#include <QLabel>
#include <QTimer>

namespace talvoro {

class RecordingViewModel;

class ElapsedTimeLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElapsedTimeLabel(RecordingViewModel& model, QWidget* parent = nullptr);
    bool isTicking() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fitTo(const QString& text);
    void updateTimer();

    RecordingViewModel& model_;
    QTimer timer_;
};

} // namespace talvoro
