#pragma once
// The bar under the transcript: play/pause, elapsed time, position slider and
// total time. It shows what it is given and asks for changes through signals.
#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace talvoro {

class PlayerBar : public QWidget {
    Q_OBJECT
public:
    explicit PlayerBar(QWidget* parent = nullptr);

    // playbackDuration is the players' length (0 while unknown); duration is
    // the recording's measured one.
    void setState(bool isPlaying, double playbackTime, double playbackDuration, std::optional<double> duration);

    QToolButton* playButton() const { return playButton_; }
    QSlider* slider() const { return slider_; }
    QString elapsedText() const;
    QString totalText() const;

signals:
    void toggleRequested();
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* playButton_;
    QLabel* elapsed_;
    QSlider* slider_;
    QLabel* total_;
    bool isPlaying_ = false;
    bool updating_ = false;
    int shownPosition_ = 0; // slider units of the last published position
};

} // namespace talvoro
