#pragma once
// The Whisper tab: default model and language, the three models with their
// download, delete and size, and the models folder.
#include "app/settings/WhisperSettingsModel.h"

#include <QWidget>

#include <array>
#include <memory>

class QComboBox;
class QLabel;

namespace talvoro {

class WrappingLabel;

class TranscriptionQueue;
class WhisperModelRow;

class WhisperPane : public QWidget {
    Q_OBJECT
public:
    // The defaults it edits are the queue's model and language choices.
    WhisperPane(TranscriptionQueue& choices, QWidget* parent = nullptr);
    // For tests: a model with its own fetcher.
    WhisperPane(TranscriptionQueue& choices, std::shared_ptr<WhisperSettingsModel> model,
                QWidget* parent = nullptr);
    WhisperSettingsModel& model() { return *model_; }

    // Only the tab on show has a height for the window to follow: the tab
    // widget measures every page, hidden or not.
    int heightForWidth(int width) const override { return isHidden() ? -1 : QWidget::heightForWidth(width); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateRows();
    void updateError();

    TranscriptionQueue& choices_;
    std::shared_ptr<WhisperSettingsModel> model_;
    QComboBox* modelPicker_ = nullptr;
    QComboBox* languagePicker_ = nullptr;
    std::array<WhisperModelRow*, 3> rows_{};
    WrappingLabel* errorLine_ = nullptr;
};

} // namespace talvoro
