#pragma once
// The detail area of an empty library: what to do first.
#include <QWidget>

class QPushButton;

namespace talvoro {

class NoRecordingsState : public QWidget {
    Q_OBJECT
public:
    explicit NoRecordingsState(QWidget* parent = nullptr);
    QPushButton* startRecordingButton() const { return startRecording_; }
    QPushButton* importButton() const { return import_; }

signals:
    void startRecordingRequested();
    void importRequested();

private:
    QPushButton* startRecording_;
    QPushButton* import_;
};

} // namespace talvoro
