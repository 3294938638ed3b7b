#pragma once
// The sheet in which the user picks a start and an end inside a recording
// and asks for a shortened copy. It touches no file: on confirmation it emits
// the two times and closes. Open it with open().
#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace talvoro {

class TrimSheet : public QDialog {
    Q_OBJECT
public:
    // duration: the recording's measured length in seconds, absent when it
    // could not be measured. The whole recording starts selected.
    TrimSheet(const QString& title, std::optional<double> duration, QWidget* parent = nullptr);

    double start() const { return start_; }
    double end() const { return end_; }
    // As a slider interaction would set them (for keyboard use and tests);
    // neither clamps.
    void setStart(double seconds);
    void setEnd(double seconds);
    // The rules applied when an interaction with a slider begins or ends.
    void clampAfterStartSlider();
    void clampAfterEndSlider();

    bool canCreate() const;
    QString newLengthText() const;
    QSlider* startSlider() const { return startSlider_; }
    QSlider* endSlider() const { return endSlider_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void trimRequested(double start, double end);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void confirm();

    double duration_ = 0;
    bool hasDuration_ = false;
    double start_ = 0;
    double end_ = 0;
    QSlider* startSlider_ = nullptr;
    QSlider* endSlider_ = nullptr;
    QLabel* startValue_ = nullptr;
    QLabel* endValue_ = nullptr;
    QLabel* newLength_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool updating_ = false;
};

} // namespace talvoro
