#pragma once
// The bar at the bottom of a transcript: the export menu, Copy, and the line
// that names the last export with a way to reveal it.
#include "core/ExportFormat.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace talvoro {

class ElidingLabel;

class ExportBar : public QWidget {
    Q_OBJECT
public:
    explicit ExportBar(QWidget* parent = nullptr);

    // Disabled as a whole while a transcription runs. lastExportName is the
    // file name of the last export, if any.
    void setState(bool enabled, const std::optional<QString>& lastExportName);

    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* revealButton() const { return revealButton_; }
    QString trailingText() const;

signals:
    void exportRequested(talvoro::ExportFormat format);
    void copyRequested();
    void revealRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* exportButton_;
    QPushButton* copyButton_;
    QLabel* check_;
    ElidingLabel* exported_;
    QPushButton* revealButton_;
    QLabel* note_;
};

} // namespace talvoro
