/*
 * Builds the detail area for an empty library: a mic badge, a title, a fixed-width explanation and
 * two centred buttons. The buttons are Start Recording, marked default, and Import File…. Their
 * clicks are re-emitted as startRecordingRequested and importRequested. Beyond the two button
 * pointers the header exposes, the widget keeps no state.
 */
#include "app/transcripts/NoRecordingsState.h"

#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;

namespace {
// The mic symbol on a tinted circle.
class MicBadge : public QWidget {
public:
    // A fixed square in text-scaled pixels. paintEvent derives the glyph size from this width, so
    // the badge scales as a whole.
    explicit MicBadge(QWidget* parent) : QWidget(parent) { setFixedSize(TextSize::pixels(52), TextSize::pixels(52)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Indigo at 10% opacity fills an ellipse over the whole rect, which is a circle because
        // the widget is square.
        painter.setBrush(Style::withOpacity(Style::indigo(), 0.10));
        painter.drawEllipse(rect());
        // The glyph keeps a 22-in-52 share of the badge at any scale. At 52 pixels, side is 22 and
        // its top-left corner is (15, 15), which centres it.
        const double side = width() * 22.0 / 52;
        Style::paintGlyph(painter, Style::Glyph::mic, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                          Style::indigo());
    }
};
} // namespace

NoRecordingsState::NoRecordingsState(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noRecordingsState"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    // This stretch and the one after the column centre the content vertically.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(new MicBadge(this), 0, Qt::AlignHCenter);
    auto* title = Style::plainLabel(QStringLiteral("No recordings yet"), Style::font(17, QFont::DemiBold), this);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = Style::wrappedLabel(QStringLiteral("Record a meeting or import an audio file. Everything is stored and "
                                                  "transcribed on this computer — nothing is uploaded, ever."),
                                   Style::font(13), this);
    text->setAlignment(Qt::AlignCenter);
    // The fixed width gives the wrapped text a width to measure its height from and keeps its
    // lines short under the title.
    text->setFixedWidth(TextSize::pixels(380));
    Style::setForeground(text, Style::secondary(palette()));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    startRecording_ = new QPushButton(QStringLiteral("Start Recording"), this);
    startRecording_->setAccessibleName(QStringLiteral("Start Recording"));
    startRecording_->setDefault(true);
    import_ = new QPushButton(QStringLiteral("Import File…"), this);
    import_->setAccessibleName(QStringLiteral("Import File…"));
    // Stretches on both sides centre the pair of buttons.
    buttons->addStretch(1);
    buttons->addWidget(startRecording_);
    buttons->addWidget(import_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    outer->addLayout(column);
    outer->addStretch(1);
    connect(startRecording_, &QPushButton::clicked, this, &NoRecordingsState::startRecordingRequested);
    connect(import_, &QPushButton::clicked, this, &NoRecordingsState::importRequested);
}

} // namespace talvoro
