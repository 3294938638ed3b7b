/*
 * Builds the toolbar chip that shows whether the model is recording or paused. The constructor
 * stacks two pages: a pulsing dot with "REC" and the elapsed time, then a pause icon with
 * "Paused". It connects both model state signals to refresh, which picks the page from the paused
 * flag and recolours the labels. paintEvent reads the same flag to draw the tinted capsule behind
 * them. The constructor calls refresh once so the chip matches the model before any signal
 * arrives.
 */
#include "app/recording/RecChip.h"

#include "app/recording/ElapsedTimeLabel.h"
#include "app/common/TintedIcon.h"
#include "app/common/TextSize.h"
#include "app/common/PulsingDot.h"
#include "app/recording/RecordingViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>

namespace talvoro {

namespace {
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);

QFont chipFont() { return TextSize::font(11, QFont::DemiBold); }
} // namespace

RecChip::RecChip(RecordingViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setAccessibleName(tr("Recording status"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 3, 10, 3);
    content_ = new QStackedWidget(this);
    outer->addWidget(content_);

    auto* recording = new QWidget(content_);
    auto* row = new QHBoxLayout(recording);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* dot = new PulsingDot(red, 7, recording);
    dot->setOpaque(true); // its frames repaint neither the chip nor the tool bar
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto* rec = new QLabel(tr("REC"), recording);
    rec->setFont(chipFont());
    row->addWidget(rec);
    auto* time = new ElapsedTimeLabel(model_, recording);
    time->setFont(TextSize::monospaced(11, QFont::DemiBold));
    row->addWidget(time);
    content_->addWidget(recording);

    auto* paused = new QWidget(content_);
    auto* pausedRow = new QHBoxLayout(paused);
    pausedRow->setContentsMargins(0, 0, 0, 0);
    pausedRow->setSpacing(5);
    auto* symbol = new QLabel(paused);
    // The icon is rendered once here, at the pixel ratio the chip has at construction.
    symbol->setPixmap(tintedPixmap(QStringLiteral(":/icons/pause.svg"), TextSize::pixels(9), orange,
                                   devicePixelRatioF()));
    pausedRow->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* pausedText = new QLabel(tr("Paused"), paused);
    pausedText->setFont(chipFont());
    pausedRow->addWidget(pausedText);
    content_->addWidget(paused);

    connect(&model_, &RecordingViewModel::isPausedChanged, this, &RecChip::refresh);
    connect(&model_, &RecordingViewModel::isRecordingChanged, this, &RecChip::refresh);
    refresh();
}

void RecChip::refresh()
{
    const bool paused = model_.isPaused();
    // Page 0 is the recording row and page 1 the paused row, in the order the constructor added
    // them.
    content_->setCurrentIndex(paused ? 1 : 0);
    const QColor colour = paused ? orange : red;
    // One style sheet on the chip colours every QLabel on both pages at once.
    setStyleSheet(QStringLiteral("QLabel{color:%1;}").arg(colour.name()));
    setAccessibleDescription(paused ? tr("Paused") : tr("Recording"));
    update();
}

void RecChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = model_.isPaused() ? orange : red;
    fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // One pixel is trimmed top and bottom, and a radius of half the height gives the capsule fully
    // round ends.
    const QRectF r = QRectF(rect()).adjusted(0, 1, 0, -1);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace talvoro
