/*
 * Builds the detail area for a recording without a transcript and keeps it in step with outside
 * state. The constructor lays out a waveform glyph, a title, the prompt, model and language
 * pickers filled with every choice, Transcribe and Trim buttons, a model hint, a flat Manage link
 * and a red error line. setState pushes a whole State in at once, selecting picker items by raw
 * value while updating_ is set. A user pick in either picker is decoded and emitted as modelChosen
 * or languageChosen. Button clicks are forwarded as request signals.
 */
#include "app/transcripts/NoTranscriptState.h"

#include "app/common/TextSize.h"
#include "app/common/MessageLine.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptViewTexts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;
namespace Texts = TranscriptViewTexts;

NoTranscriptState::NoTranscriptState(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noTranscriptState"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(Style::glyphLabel(Style::Glyph::waveform, Style::tertiary(palette()), 26, this), 0,
                      Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(Style::plainLabel(QStringLiteral("No transcript yet"), Style::font(17, QFont::DemiBold), this),
                      0, Qt::AlignHCenter);
    prompt_ = Style::wrappedLabel(QString(), Style::font(13), this);
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setFixedWidth(TextSize::pixels(380)); // wrapped lines need a fixed width to measure their height
    prompt_->setAccessibleDescription(QStringLiteral("Transcription prompt"));
    Style::setForeground(prompt_, Style::secondary(palette()));
    column->addWidget(prompt_, 0, Qt::AlignHCenter);

    column->addSpacing(10);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(14);
    // Creates a labelled combo box and writes it through the reference, so the caller's member
    // pointer is set by the call. The label is linked to the box as its buddy, and the box's
    // accessible name repeats the label text.
    auto picker = [this, choices](const QString& name, QComboBox*& box) {
        auto* label = Style::plainLabel(name, Style::font(12), this);
        box = new QComboBox(this);
        box->setFont(Style::font(12));
        box->setAccessibleName(name);
        // Each box is as wide as its longest item instead of a fixed width.
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        label->setBuddy(box);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(6);
        pair->addWidget(label);
        pair->addWidget(box);
        choices->addLayout(pair);
    };
    // The stretches before the first pair and after the second centre both pickers as a group.
    choices->addStretch(1);
    picker(QStringLiteral("Model"), modelPicker_);
    picker(QStringLiteral("Language"), languagePicker_);
    choices->addStretch(1);
    // Each item carries its choice's raw value as data. setState finds items by that value, and
    // the handlers decode the choice from it, never from the index or the label.
    for (ModelChoice choice : allModelChoices)
        modelPicker_->addItem(Texts::modelChoiceLabel(choice), rawValue(choice));
    for (LanguageChoice choice : allLanguageChoices)
        languagePicker_->addItem(Texts::languageChoiceLabel(choice), rawValue(choice));
    column->addLayout(choices);

    column->addSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    transcribe_ = new QPushButton(QStringLiteral("Transcribe"), this);
    transcribe_->setDefault(true);
    transcribe_->setAccessibleName(QStringLiteral("Transcribe"));
    // The scissors icon is drawn in the palette's button-text colour, so it matches the button's
    // label.
    trim_ = new QPushButton(Style::glyphIcon(Style::Glyph::scissors, palette().color(QPalette::ButtonText), 13),
                            QStringLiteral("Trim…"), this);
    trim_->setAccessibleName(QStringLiteral("Trim…"));
    trim_->setToolTip(QStringLiteral("Shorten this recording before transcribing — e.g. cut away the empty tail of a "
                                     "forgotten recording."));
    buttons->addStretch(1);
    buttons->addWidget(transcribe_);
    buttons->addWidget(trim_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addSpacing(4);
    hint_ = Style::plainLabel(QString(), Style::font(11), this);
    hint_->setAccessibleDescription(QStringLiteral("Model hint"));
    Style::setForeground(hint_, Style::tertiary(palette()));
    column->addWidget(hint_, 0, Qt::AlignHCenter);
    manage_ = new QPushButton(QStringLiteral("Manage Whisper models…"), this);
    manage_->setFlat(true);
    manage_->setCursor(Qt::PointingHandCursor);
    manage_->setFont(Style::font(11));
    manage_->setAccessibleName(QStringLiteral("Manage Whisper models…"));
    Style::setForeground(manage_, Style::indigo());
    column->addWidget(manage_, 0, Qt::AlignHCenter);
    error_ = Style::wrappedLabel(QString(), Style::font(12), this);
    error_->setAlignment(Qt::AlignCenter);
    // Wider than the prompt's 380, so error lines wrap a little later. The fixed width lets the
    // wrapped height be measured.
    error_->setFixedWidth(TextSize::pixels(420));
    Style::setForeground(error_, Style::red());
    column->addSpacing(8);
    column->addWidget(error_, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    // Every pick counts, the current item's too: choosing is what stores the
    // choice as the default, as the toolbar and the settings do.
    connect(modelPicker_, &QComboBox::activated, this, [this] {
        // A raw value that does not decode to a choice emits nothing. The updating_ check also
        // holds back any pick that arrives while setState is running.
        if (auto choice = modelChoiceFromRawValue(modelPicker_->currentData().toString()); choice && !updating_)
            emit modelChosen(*choice);
    });
    connect(languagePicker_, &QComboBox::activated, this, [this] {
        if (auto choice = languageChoiceFromRawValue(languagePicker_->currentData().toString()); choice && !updating_)
            emit languageChosen(*choice);
    });
    connect(transcribe_, &QPushButton::clicked, this, &NoTranscriptState::transcribeRequested);
    connect(trim_, &QPushButton::clicked, this, &NoTranscriptState::trimRequested);
    connect(manage_, &QPushButton::clicked, this, &NoTranscriptState::manageModelsRequested);
}

void NoTranscriptState::setState(const State& state)
{
    // updating_ brackets only the two picker changes. The guard in the activated handlers covers
    // those and nothing else.
    updating_ = true;
    prompt_->setText(state.prompt);
    // findData gives -1 when no item holds the raw value, and index -1 leaves the picker with no
    // current item.
    modelPicker_->setCurrentIndex(modelPicker_->findData(rawValue(state.modelChoice)));
    languagePicker_->setCurrentIndex(languagePicker_->findData(rawValue(state.languageChoice)));
    updating_ = false;
    // An idle state means transcribe now. Otherwise the recording joins the queue. The accessible
    // name follows the visible text.
    const QString label = state.isIdle ? QStringLiteral("Transcribe") : QStringLiteral("Add to Queue");
    transcribe_->setText(label);
    transcribe_->setAccessibleName(label);
    // The button is disabled whenever isQueued is set, whichever label isIdle chose.
    transcribe_->setEnabled(!state.isQueued);
    hint_->setText(state.modelHint);
    showMessage(error_, state.errorMessage);
}

} // namespace talvoro
