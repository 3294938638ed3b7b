/*
 * Builds the bar from a play/pause button, an elapsed label, a slider counting milliseconds and a
 * total label, and paints its own background. State only flows in through setState, and requests
 * only flow out as signals: toggleRequested from the button and seekRequested in seconds from the
 * slider. The updating_ flag marks slider changes made by setState or on release, so those never
 * come back as seeks. shownPosition_ keeps the last position setState published, so a drag's
 * release can return the handle to it.
 */
#include "app/transcripts/PlayerBar.h"

#include "app/common/TextSize.h"
#include "app/common/RecordingFiles.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace talvoro {

namespace Style = TranscriptStyle;

// The slider counts milliseconds: fine enough to seek within a word.
constexpr double sliderUnitsPerSecond = 1000.0;

PlayerBar::PlayerBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("playerBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 9, 20, 8);
    row->setSpacing(10);

    playButton_ = new QToolButton(this);
    playButton_->setAutoRaise(true);
    playButton_->setIconSize(QSize(TextSize::pixels(26), TextSize::pixels(26)));
    playButton_->setAccessibleName(QStringLiteral("Play"));
    playButton_->setToolTip(QStringLiteral("Play or pause"));
    playButton_->setIcon(Style::glyphIcon(Style::Glyph::play, Style::indigo(), TextSize::pixels(26)));
    playButton_->setFocusPolicy(Qt::StrongFocus);
    connect(playButton_, &QToolButton::clicked, this, &PlayerBar::toggleRequested);

    elapsed_ = Style::plainLabel(QStringLiteral("00:00"), Style::monospacedFont(11), this);
    // Room for "0:00:00" at the current font.
    const int timeWidth = std::max(TextSize::pixels(56), QFontMetrics(elapsed_->font()).horizontalAdvance(
                                                              QStringLiteral("0:00:00")) + 2);
    elapsed_->setFixedWidth(timeWidth);
    elapsed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    elapsed_->setAccessibleDescription(QStringLiteral("Elapsed time"));
    Style::setForeground(elapsed_, Style::secondary(palette()));

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(QStringLiteral("Playback position"));
    // A placeholder range of one second, replaced by the first setState.
    slider_->setRange(0, int(sliderUnitsPerSecond));
    // Arrow keys move 5 s (5000 units) and Page Up/Down 30 s (30000 units).
    slider_->setSingleStep(int(5 * sliderUnitsPerSecond));
    slider_->setPageStep(int(30 * sliderUnitsPerSecond));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // Only user moves reach here with updating_ false; a value of 12345 asks for 12.345 s.
        if (!updating_)
            emit seekRequested(value / sliderUnitsPerSecond);
    });
    // While dragged the slider is left alone; on release it shows the
    // position playback really reached, which the time beside it shows too.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        updating_ = true;
        slider_->setValue(shownPosition_);
        updating_ = false;
    });

    total_ = Style::plainLabel(QStringLiteral("00:00"), Style::monospacedFont(11), this);
    total_->setFixedWidth(timeWidth);
    total_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    total_->setAccessibleDescription(QStringLiteral("Total time"));
    Style::setForeground(total_, Style::secondary(palette()));

    row->addWidget(playButton_);
    row->addWidget(elapsed_);
    row->addWidget(slider_, 1);
    row->addWidget(total_);
}

void PlayerBar::setState(bool isPlaying, double playbackTime, double playbackDuration, std::optional<double> duration)
{
    // The icon is also set again when the button has none, so the first call always leaves a glyph
    // matching isPlaying.
    if (isPlaying != isPlaying_ || playButton_->icon().isNull()) {
        isPlaying_ = isPlaying;
        playButton_->setIcon(Style::glyphIcon(isPlaying ? Style::Glyph::pause : Style::Glyph::play, Style::indigo(),
                                              TextSize::pixels(26)));
        playButton_->setAccessibleName(isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play"));
    }
    // A missing or non-finite measured duration counts as 0.
    const double measured = duration && std::isfinite(*duration) ? *duration : 0.0;
    // The longer of the two lengths bounds the slider: players still reporting 0 with a measured
    // 90 s gives 90. When both are 0 the bound becomes 1 s, so the range is never empty.
    double upper = std::max(std::isfinite(playbackDuration) ? playbackDuration : 0.0, measured);
    if (upper <= 0)
        upper = 1;
    // The time is clamped for the slider only; the elapsed label below shows the unclamped finite
    // value.
    const double time = std::isfinite(playbackTime) ? std::clamp(playbackTime, 0.0, upper) : 0.0;
    updating_ = true;
    // Capped at 2e9 units, about 555 hours, so the product stays within int.
    slider_->setRange(0, int(std::min(upper * sliderUnitsPerSecond, 2.0e9)));
    // Rounded to the nearest millisecond: 12.3456 s becomes 12346.
    shownPosition_ = int(std::lround(time * sliderUnitsPerSecond));
    // While the user drags, the handle stays under the finger, but shownPosition_ is still updated
    // so the release lands on the real position.
    if (!slider_->isSliderDown())
        slider_->setValue(shownPosition_);
    updating_ = false;
    elapsed_->setText(RecordingFiles::formatDuration(std::isfinite(playbackTime) ? playbackTime : 0.0));
    // The players' length wins once positive; before that the measured length is shown.
    total_->setText(RecordingFiles::formatDuration(playbackDuration > 0 ? playbackDuration : measured));
}

QString PlayerBar::elapsedText() const { return elapsed_->text(); }
QString PlayerBar::totalText() const { return total_->text(); }

void PlayerBar::paintEvent(QPaintEvent*)
{
    // A bar background with a divider along its top edge.
    QPainter painter(this);
    // The window colour is made about 3 percent darker, so the bar stands apart from the
    // transcript above it.
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(103));
    painter.setPen(Style::primary(palette(), 0.12));
    painter.drawLine(0, 0, width(), 0);
}

} // namespace talvoro
