/*
 * Builds the Whisper tab. Two pickers mirror and set the TranscriptionQueue's default model and
 * language. One WhisperModelRow per model choice is driven by WhisperSettingsModel's status list.
 * Below them come the models folder with a button to open it, a credit line and an error line.
 * Data flows into the rows one way: the model emits statusesChanged or errorMessageChanged and the
 * pane repaints, while the row buttons call the model's download and deleteModel directly. Each
 * non-spontaneous show asks the model to refresh from disk.
 */
#include "app/settings/WhisperPane.h"

#include "app/settings/SettingsFormParts.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "app/common/ElidingLabel.h"
#include "app/common/WrappingLabel.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace talvoro {

using namespace settingsform;

// One model: title and subtitle, the control at its right edge, and the
// progress bar while it downloads.
class WhisperModelRow : public QWidget {
public:
    // The click handlers capture the model by reference, so it has to stay alive while the row can
    // be clicked; the pane keeps it through a shared pointer.
    WhisperModelRow(WhisperSettingsModel& model, ModelChoice choice, QWidget* parent = nullptr)
        : QWidget(parent), choice_(choice)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(6);
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        title_ = new QLabel(WhisperSettingsModel::title(choice));
        QFont titleFont = title_->font();
        titleFont.setWeight(QFont::DemiBold);
        title_->setFont(titleFont);
        subtitle_ = captionLabel(QString());
        texts->addWidget(title_);
        texts->addWidget(subtitle_);
        line->addLayout(texts, 1);

        // The four right-edge controls are all added here; present decides which of them show.
        downloading_ = captionLabel(tr("Downloading…"));
        downloaded_ = new StatusLabel;
        downloaded_->set(QStringLiteral("checkmark.circle.fill"), tr("Downloaded"), green(), 0.85);
        deleteButton_ = new QPushButton(tr("Delete"));
        deleteButton_->setAccessibleName(tr("Delete %1 model").arg(title_->text()));
        downloadButton_ = new QPushButton(tr("Download"));
        downloadButton_->setAccessibleName(tr("Download %1 model").arg(title_->text()));
        connect(deleteButton_, &QPushButton::clicked, this, [&model, choice] { model.deleteModel(choice); });
        connect(downloadButton_, &QPushButton::clicked, this, [&model, choice] { model.download(choice); });
        line->addWidget(downloading_, 0, Qt::AlignVCenter);
        line->addWidget(downloaded_, 0, Qt::AlignVCenter);
        line->addWidget(deleteButton_, 0, Qt::AlignVCenter);
        line->addWidget(downloadButton_, 0, Qt::AlignVCenter);
        column->addLayout(line);

        progress_ = new QProgressBar;
        // A range of 0 to 1000 gives per-mille resolution for a download fraction between 0 and 1.
        progress_->setRange(0, 1000);
        progress_->setTextVisible(false);
        progress_->setMaximumHeight(6);
        progress_->setAccessibleName(tr("%1 download progress").arg(title_->text()));
        progress_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(indigo().name()));
        column->addWidget(progress_);
        setAccessibleName(title_->text());
    }

    // Exactly one right-edge state shows. While downloading, the caption and bar appear. Otherwise
    // a downloaded model shows the check mark and Delete, and one not yet downloaded shows
    // Download.
    void present(const WhisperSettingsModel::ModelStatus& status)
    {
        subtitle_->setText(WhisperSettingsModel::subtitle(status));
        const bool downloading = status.downloadProgress.has_value();
        downloading_->setVisible(downloading);
        downloaded_->setVisible(!downloading && status.isDownloaded);
        deleteButton_->setVisible(!downloading && status.isDownloaded);
        downloadButton_->setVisible(!downloading && !status.isDownloaded);
        progress_->setVisible(downloading);
        // The bar never looks empty while a download runs.
        if (downloading) progress_->setValue(static_cast<int>(std::clamp(*status.downloadProgress, 0.01, 1.0) * 1000));
        // Rows are built hidden and first appear here, once a status has been presented to them.
        setVisible(true);
    }

    ModelChoice choice() const { return choice_; }

private:
    ModelChoice choice_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* downloading_;
    StatusLabel* downloaded_;
    QPushButton* deleteButton_;
    QPushButton* downloadButton_;
    QProgressBar* progress_;
};

// Delegates with the model made by WhisperSettingsModel::create().
WhisperPane::WhisperPane(TranscriptionQueue& choices, QWidget* parent)
    : WhisperPane(choices, WhisperSettingsModel::create(), parent)
{
}

WhisperPane::WhisperPane(TranscriptionQueue& choices, std::shared_ptr<WhisperSettingsModel> model,
                         QWidget* parent)
    : QWidget(parent), choices_(choices), model_(std::move(model))
{
    setAccessibleName(tr("Whisper"));
    auto* pane = new QVBoxLayout(this);

    auto* defaults = addSection(pane, QString(),
                                tr("Used for new transcriptions. You can still change both in the Transcripts toolbar "
                                   "per run."));
    modelPicker_ = new QComboBox;
    modelPicker_->setAccessibleName(tr("Default model"));
    // Each item carries the choice's raw value, so syncing and activation match by data rather
    // than by item order.
    for (ModelChoice choice : allModelChoices)
        modelPicker_->addItem(WhisperSettingsModel::title(choice) + QStringLiteral(" (")
                                  + WhisperSettingsModel::tierText(choice) + QStringLiteral(")"),
                              rawValue(choice));
    defaults->addRow(tr("Default model"), modelPicker_);
    languagePicker_ = new QComboBox;
    languagePicker_->setAccessibleName(tr("Default language"));
    languagePicker_->addItem(tr("Auto"), rawValue(LanguageChoice::auto_));
    languagePicker_->addItem(QStringLiteral("Deutsch"), rawValue(LanguageChoice::german));
    languagePicker_->addItem(QStringLiteral("English"), rawValue(LanguageChoice::english));
    defaults->addRow(tr("Default language"), languagePicker_);

    // If no item carries the queue's value, findData returns -1 and the picker shows no selection.
    auto syncPickers = [this] {
        modelPicker_->setCurrentIndex(modelPicker_->findData(rawValue(choices_.modelChoice())));
        languagePicker_->setCurrentIndex(languagePicker_->findData(rawValue(choices_.languageChoice())));
    };
    syncPickers();
    // Either signal resyncs both pickers, keeping them in step when the choice changes elsewhere,
    // such as in the Transcripts toolbar.
    connect(&choices_, &TranscriptionQueue::modelChoiceChanged, this, syncPickers);
    connect(&choices_, &TranscriptionQueue::languageChoiceChanged, this, syncPickers);
    // activated fires only on a user's choice, not on setCurrentIndex, so syncPickers never loops
    // back into setModelChoice.
    connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        // An item whose data does not parse as a choice is ignored and leaves the queue unchanged.
        if (auto choice = modelChoiceFromRawValue(modelPicker_->itemData(index).toString()))
            choices_.setModelChoice(*choice);
    });
    connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        if (auto choice = languageChoiceFromRawValue(languagePicker_->itemData(index).toString()))
            choices_.setLanguageChoice(*choice);
    });

    auto* models = addSection(pane, tr("Models"));
    // rows_ and allModelChoices are indexed alike. Each row starts hidden until updateRows finds a
    // status for it.
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i] = new WhisperModelRow(*model_, allModelChoices[i]);
        rows_[i]->setVisible(false);
        models->addRow(rows_[i]);
    }

    auto* storage = addSection(pane, QString(),
                               tr("Models are the only thing Talvoro ever downloads. Your recordings and transcripts "
                                  "never leave this computer."),
                               QStringLiteral("lock.fill"));
    auto* storageRow = new QHBoxLayout;
    storageRow->setSpacing(8);
    // On one line, shortened in the middle to the room it gets; never so
    // short that neither end of the path is left to read.
    auto* path = new ElidingLabel(Qt::ElideMiddle);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Two sizes below the body font; a 13 pt base, for example, gives 11 pt.
    mono.setPointSizeF(font().pointSizeF() * 11.0 / 13.0);
    path->setFont(mono);
    const QString folder = QString::fromStdString(WhisperSettingsModel::modelsFolder().string());
    path->setText(folder);
    const QFontMetrics metrics(mono);
    // The label needs the smaller of the full path's width and twenty M's. A short path thus asks
    // only for its own width, and a long one keeps about twenty wide characters.
    path->setMinimumWidth(std::min(metrics.horizontalAdvance(folder), metrics.horizontalAdvance(QString(20, u'M'))));
    // The lambda runs at once and returns a copy of the label's palette with the secondary text
    // colour.
    path->setPalette([&] {
        QPalette palette = path->palette();
        palette.setColor(QPalette::WindowText, secondary(path));
        return palette;
    }());
    auto* reveal = new QPushButton(tr("Show in File Manager"));
    reveal->setAccessibleName(reveal->text());
    connect(reveal, &QPushButton::clicked, this, [this] { model_->revealModelsFolder(); });
    storageRow->addWidget(path, 1);
    storageRow->addWidget(reveal);
    storage->addRow(tr("Storage"), storageRow);

    // The speaker-detection weights are CC BY 4.0: their credit belongs
    // where the downloaded models are listed.
    auto* credit = new WrappingLabel(tr("Speaker detection uses the WeSpeaker ResNet34-LM network, trained on VoxCeleb; "
                                 "weights © their authors, CC BY 4.0."));
    // Plain text keeps the © and the rest from being read as rich text.
    credit->setTextFormat(Qt::PlainText);
    QFont small = credit->font();
    // The credit is drawn at 85% of the label's own font size.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    credit->setFont(small);
    credit->setPalette([&] {
        QPalette palette = credit->palette();
        palette.setColor(QPalette::WindowText, secondary(credit));
        return palette;
    }());
    pane->addWidget(credit);

    errorLine_ = new WrappingLabel;
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine_->setVisible(false);
    pane->addWidget(errorLine_);
    pane->addStretch(1);

    // Both signals repaint only their own part. The initial calls below paint the state the model
    // already holds.
    connect(model_.get(), &WhisperSettingsModel::statusesChanged, this, &WhisperPane::updateRows);
    connect(model_.get(), &WhisperSettingsModel::errorMessageChanged, this, &WhisperPane::updateError);
    updateRows();
    updateError();
}

// Each row presents every status with its choice. A row with no matching status is hidden, so
// before the model's first refresh all three rows stay hidden.
void WhisperPane::updateRows()
{
    for (auto* row : rows_) {
        bool shown = false;
        for (const auto& status : model_->statuses())
            if (status.choice == row->choice()) {
                row->present(status);
                shown = true;
            }
        if (!shown) row->setVisible(false);
    }
}

// With no error, setMessage gets an empty string.
void WhisperPane::updateError() { setMessage(errorLine_, model_->errorMessage().value_or(QString()), red()); }

void WhisperPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the tab comes on screen, not when the window is restored.
    if (event->spontaneous()) return;
    // refresh re-reads download state and sizes from disk and emits statusesChanged, which
    // repaints the rows.
    model_->refresh();
}

} // namespace talvoro
