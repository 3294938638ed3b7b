/*
 * Builds the card shown for a model stage. It is a centred rounded panel holding a heading icon
 * with a title and subtitle, an activity bar, three step lines (done, current with a pulsing dot,
 * and a fixed pending "Transcribe" step), a divider, and a footer with a lock, wrapping text and a
 * Cancel button. The constructor lays everything out once with empty texts. setStage then fills
 * every label, picks the heading glyph and switches the bar between determinate and busy.
 * paintEvent draws the panel on this widget behind card_, at card_'s geometry, and Cancel clicks
 * are re-emitted as cancelRequested.
 */
#include "app/transcripts/ModelStageCard.h"

#include "app/common/PulsingDot.h"
#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/common/ActivityBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace talvoro {

namespace Style = TranscriptStyle;
using TranscriptViewTexts::ModelStage;

namespace {

// Puts a marker and its label side by side in a new row widget owned by parent. The trailing
// stretch keeps both at the left rather than spreading them across the card.
QWidget* stepLine(QWidget* parent, QWidget* mark, QLabel* text)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(mark);
    row->addWidget(text);
    row->addStretch(1);
    return line;
}

} // namespace

ModelStageCard::ModelStageCard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("modelStageCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    // The stretches above and below the card centre it vertically in the area inside the 40-pixel
    // margins.
    outer->addStretch(1);
    card_ = new QWidget(this);
    // The maximum is in text-scaled pixels, so the card widens with the text size. The Expanding
    // policy lets it take any width up to that limit.
    card_->setMaximumWidth(TextSize::pixels(560));
    card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // As wide as the area allows up to its maximum, centred: an aligned
    // widget would only get the width of its longest unwrapped line.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // With stretch 100 against 1 on each side, the card takes almost all the spare width until it
    // reaches its maximum. Whatever width is left past that is split evenly by the side stretches.
    centred->addWidget(card_, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(28, 28, 28, 28);
    // Spacing is 0 because every gap in the column is set explicitly with addSpacing below.
    column->setSpacing(0);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    symbol_ = new QLabel(card_);
    // A fixed square, because setStage sizes the glyph pixmap from this label's own width and
    // size.
    symbol_->setFixedSize(TextSize::pixels(20), TextSize::pixels(20));
    heading->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    title_ = Style::plainLabel(QString(), Style::font(14, QFont::DemiBold), card_);
    title_->setAccessibleDescription(QStringLiteral("Stage"));
    subtitle_ = Style::wrappedLabel(QString(), Style::font(11.5), card_);
    subtitle_->setAccessibleDescription(QStringLiteral("Stage details"));
    Style::setForeground(subtitle_, Style::secondary(palette()));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    // Stretch 1 gives the titles all the width beside the icon, which the wrapped subtitle needs.
    heading->addLayout(titles, 1);
    column->addLayout(heading);

    column->addSpacing(16);
    bar_ = new ActivityBar(Style::indigo(), card_);
    bar_->setFixedHeight(6);
    bar_->setAccessibleName(QStringLiteral("Model progress"));
    column->addWidget(bar_);

    column->addSpacing(18);
    auto* steps = new QVBoxLayout;
    steps->setSpacing(7);
    doneStep_ = Style::plainLabel(QString(), Style::font(12.5), card_);
    Style::setForeground(doneStep_, Style::secondary(palette()));
    steps->addWidget(stepLine(card_, Style::glyphLabel(Style::Glyph::checkCircle, Style::green(), 14, card_), doneStep_));
    currentStep_ = Style::plainLabel(QString(), Style::font(12.5, QFont::DemiBold), card_);
    currentStep_->setAccessibleDescription(QStringLiteral("Current step"));
    steps->addWidget(stepLine(card_, new PulsingDot(Style::indigo(), TextSize::pixels(11), card_), currentStep_));
    // Only this pending step's text is fixed. The done and current steps are rewritten by
    // setStage.
    auto* pending = Style::plainLabel(QStringLiteral("Transcribe"), Style::font(12.5), card_);
    Style::setForeground(pending, Style::tertiary(palette()));
    steps->addWidget(stepLine(card_, Style::glyphLabel(Style::Glyph::circle, Style::tertiary(palette()), 14, card_),
                              pending));
    column->addLayout(steps);

    column->addSpacing(18);
    auto* divider = new QFrame(card_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Style::setForeground(divider, Style::primary(palette(), 0.12));
    column->addWidget(divider);
    column->addSpacing(14);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    // The lock sits beside its text, centred on it like the button.
    footer->addWidget(Style::glyphLabel(Style::Glyph::lock, Style::secondary(palette()), 11, card_), 0,
                      Qt::AlignVCenter);
    // Wraps rather than running under the Cancel button on a narrow card.
    footer_ = Style::wrappedLabel(QString(), Style::font(11), card_);
    Style::setForeground(footer_, Style::secondary(palette()));
    footer->addWidget(footer_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), card_);
    cancel_->setAccessibleName(QStringLiteral("Cancel transcription"));
    cancel_->setFont(Style::font(12));
    footer->addWidget(cancel_, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    // The card does nothing itself on Cancel. It only forwards the click to whoever owns the
    // stage.
    connect(cancel_, &QPushButton::clicked, this, &ModelStageCard::cancelRequested);
}

void ModelStageCard::setStage(ModelStage stage, const TranscriptViewTexts::ModelStageTexts& texts,
                              std::optional<double> fraction)
{
    // Stored for stage(). Every text below is replaced together, so no label keeps the previous
    // stage's wording.
    stage_ = stage;
    // Whisper preparation shows the CPU glyph. Every other stage shows the download glyph.
    const Style::Glyph glyph = stage == ModelStage::whisperPreparation ? Style::Glyph::cpu : Style::Glyph::downloadCircle;
    symbol_->setPixmap(Style::glyphIcon(glyph, Style::indigo(), symbol_->width()).pixmap(symbol_->size()));
    title_->setText(texts.title);
    subtitle_->setText(texts.subtitle);
    doneStep_->setText(texts.doneStep);
    currentStep_->setText(texts.currentStep);
    footer_->setText(texts.footer);
    // Only a whisper download with a finite fraction gets a determinate bar. A missing, NaN or
    // infinite fraction, or any other stage, falls through to the busy bar.
    if (stage == ModelStage::whisperDownload && fraction && std::isfinite(*fraction)) {
        bar_->setRange(0, 1000);
        // The fraction is raised to at least 0.01, clamped to 1 and scaled to thousandths, so a
        // started download never shows empty. For example, 0 gives 10, -0.2 gives 10, 0.4567 gives
        // 457 and 1.3 gives 1000.
        bar_->setValue(int(std::lround(std::clamp(std::max(0.01, *fraction), 0.0, 1.0) * 1000)));
    } else {
        // A range of 0 to 0 puts the progress bar into its busy, indeterminate mode.
        bar_->setRange(0, 0);
    }
}

void ModelStageCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel pen on whole pixels and keeps the outline inside
    // card_'s rectangle.
    const QRectF box = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A faint fill and a slightly stronger border, both taken from the palette's primary colour,
    // so the panel follows light and dark palettes.
    painter.setBrush(Style::primary(palette(), 0.03));
    painter.setPen(QPen(Style::primary(palette(), 0.08), 1));
    painter.drawRoundedRect(box, 12, 12);
}

} // namespace talvoro
