/*
 * Builds the detail view shown while a recording is transcribed. From top to bottom it holds a
 * header, a progress block with a status line, a Cancel button and an activity bar, three still
 * skeleton lines, and an export bar. The progress and skeleton blocks are capped at the width of
 * the transcript's rows. A click on Cancel is re-emitted as cancelRequested. setState() fills the
 * header and puts the export bar into its disabled state.
 */
#include "app/transcripts/TranscribingState.h"

#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/common/ActivityBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;

namespace {

// A still capsule standing in for a transcript line.
class SkeletonBar : public QWidget {
public:
    // widthFraction is the share of the widget's width the capsule covers; 0.72 on a 500 px wide
    // bar draws 360 px.
    SkeletonBar(double widthFraction, QWidget* parent) : QWidget(parent), fraction_(widthFraction)
    {
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::primary(palette(), 0.09));
        // A radius of half the 10 px height makes both ends fully round.
        painter.drawRoundedRect(QRectF(0, 0, width() * fraction_, 10), 5, 5);
    }

private:
    double fraction_;
};

// As wide as the transcript's rows will be.
int maxBlockWidth() { return TextSize::pixels(720); }

} // namespace

TranscribingState::TranscribingState(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("transcribingState"));
    // Zero margins and spacing let the header and export bar reach the edges; the inner blocks set
    // their own margins.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new DetailHeader(false, this);
    column->addWidget(header_);

    auto* progress = new QWidget(this);
    progress->setMaximumWidth(maxBlockWidth());
    auto* progressColumn = new QVBoxLayout(progress);
    progressColumn->setContentsMargins(26, 12, 26, 12);
    progressColumn->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(Style::plainLabel(QStringLiteral("Transcribing…"), Style::font(12.5, QFont::DemiBold), progress));
    row->addStretch(1);
    auto* note = Style::plainLabel(QStringLiteral("Runs locally — keep using your computer"), Style::font(11), progress);
    Style::setForeground(note, Style::secondary(palette()));
    row->addWidget(note);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), progress);
    cancel_->setAccessibleName(QStringLiteral("Cancel transcription"));
    cancel_->setFont(Style::font(12));
    row->addWidget(cancel_);
    progressColumn->addLayout(row);
    auto* bar = new ActivityBar(Style::indigo(), progress);
    bar->setRange(0, 0);
    bar->setFixedHeight(6);
    bar->setAccessibleName(QStringLiteral("Transcription progress"));
    progressColumn->addWidget(bar);
    column->addWidget(progress);

    auto* skeleton = new QWidget(this);
    skeleton->setMaximumWidth(maxBlockWidth());
    auto* skeletonColumn = new QVBoxLayout(skeleton);
    skeletonColumn->setContentsMargins(26, 6, 26, 0);
    skeletonColumn->setSpacing(10);
    // Three lines of differing width give the look of text; each fraction scales its own bar only.
    for (double fraction : {0.72, 0.58, 0.65})
        skeletonColumn->addWidget(new SkeletonBar(fraction, skeleton));
    column->addWidget(skeleton);
    // The stretch takes the spare height, which pushes the export bar to the bottom.
    column->addStretch(1);

    exportBar_ = new ExportBar(this);
    column->addWidget(exportBar_);
    // The click is connected signal to signal, so it is only forwarded here and handled by whoever
    // listens to cancelRequested.
    connect(cancel_, &QPushButton::clicked, this, &TranscribingState::cancelRequested);
}

void TranscribingState::setState(const QString& title, const QString& meta,
                                 const std::optional<QString>& lastExportName)
{
    header_->setRecording(title, meta);
    // false is passed for export while transcription runs; lastExportName goes to the export bar
    // unchanged.
    exportBar_->setState(false, lastExportName);
}

} // namespace talvoro
