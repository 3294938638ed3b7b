#pragma once
// The card shown while a model is downloaded or loaded before a
// transcription: what happens, how far it is, and a way to cancel.
#include "app/common/WrappingLabel.h"
#include "app/transcripts/TranscriptViewTexts.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace talvoro {

class ModelStageCard : public QWidget {
    Q_OBJECT
public:
    explicit ModelStageCard(QWidget* parent = nullptr);

    // fraction: a known download fraction (whisper download only); the bar
    // is indeterminate otherwise and never shows as empty.
    void setStage(TranscriptViewTexts::ModelStage stage, const TranscriptViewTexts::ModelStageTexts& texts,
                  std::optional<double> fraction);

    TranscriptViewTexts::ModelStage stage() const { return stage_; }
    QLabel* titleLabel() const { return title_; }
    WrappingLabel* subtitleLabel() const { return subtitle_; }
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TranscriptViewTexts::ModelStage stage_ = TranscriptViewTexts::ModelStage::whisperDownload;
    QWidget* card_;
    QLabel* symbol_;
    QLabel* title_;
    WrappingLabel* subtitle_;
    QProgressBar* bar_;
    QLabel* doneStep_;
    QLabel* currentStep_;
    WrappingLabel* footer_;
    QPushButton* cancel_;
};

} // namespace talvoro
