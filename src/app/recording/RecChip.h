#pragma once
// The toolbar's recording chip: a pulsing dot, "REC" and the running time,
// or a pause symbol and "Paused", on a tinted capsule.
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace talvoro {

class ElapsedTimeLabel;
class RecordingViewModel;

class RecChip : public QWidget {
    Q_OBJECT
public:
    explicit RecChip(RecordingViewModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    RecordingViewModel& model_;
    QStackedWidget* content_ = nullptr;
};

} // namespace talvoro
