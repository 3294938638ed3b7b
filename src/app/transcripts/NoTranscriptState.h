#pragma once
// The detail area of a recording without a transcript: model and language
// pickers, the transcribe and trim buttons, the model hint and the model's
// error line.
#include "app/common/WrappingLabel.h"
#include "app/transcripts/TranscriptChoices.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace talvoro {

class NoTranscriptState : public QWidget {
    Q_OBJECT
public:
    explicit NoTranscriptState(QWidget* parent = nullptr);

    struct State {
        QString prompt;
        ModelChoice modelChoice = ModelChoice::balanced;
        LanguageChoice languageChoice = LanguageChoice::auto_;
        bool isIdle = true;   // "Transcribe" rather than "Add to Queue"
        bool isQueued = false; // the button is disabled
        QString modelHint;
        std::optional<QString> errorMessage;
    };
    void setState(const State& state);

    QComboBox* modelPicker() const { return modelPicker_; }
    QComboBox* languagePicker() const { return languagePicker_; }
    QPushButton* transcribeButton() const { return transcribe_; }
    QPushButton* trimButton() const { return trim_; }
    WrappingLabel* promptLabel() const { return prompt_; }
    QLabel* hintLabel() const { return hint_; }
    WrappingLabel* errorLabel() const { return error_; }

signals:
    void modelChosen(talvoro::ModelChoice choice);
    void languageChosen(talvoro::LanguageChoice choice);
    void transcribeRequested();
    void trimRequested();
    void manageModelsRequested();

private:
    WrappingLabel* prompt_;
    QComboBox* modelPicker_;
    QComboBox* languagePicker_;
    QPushButton* transcribe_;
    QPushButton* trim_;
    QLabel* hint_;
    QPushButton* manage_;
    WrappingLabel* error_;
    bool updating_ = false;
};

} // namespace talvoro
