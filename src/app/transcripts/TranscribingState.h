#pragma once
// The detail area of the recording being transcribed: its header without
// actions, the progress line with Cancel, placeholder lines where the
// transcript will appear, and the disabled export bar.
#include <QWidget>

#include <optional>

class QPushButton;

namespace talvoro {

class DetailHeader;
class ExportBar;

class TranscribingState : public QWidget {
    Q_OBJECT
public:
    explicit TranscribingState(QWidget* parent = nullptr);

    void setState(const QString& title, const QString& meta, const std::optional<QString>& lastExportName);

    DetailHeader* header() const { return header_; }
    ExportBar* exportBar() const { return exportBar_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

private:
    DetailHeader* header_;
    QPushButton* cancel_;
    ExportBar* exportBar_;
};

} // namespace talvoro
