/*
 * Lets the user pick a start and an end, in seconds, inside a recording of known length, and emits
 * them once a selection of at least one second is confirmed. Two sliders in milliseconds mirror
 * start_ and end_. Each slider change updates these fields, and refresh() writes the fields back
 * into the sliders, the time labels and the Create button, with updating_ keeping that write-back
 * from re-entering the handlers. The minimum-length rule is applied only when a slider press, a
 * release or a keyboard step ends an interaction, so a drag may cross the other handle until it is
 * released. Without a usable duration no sliders exist and Create stays disabled.
 */
#include "app/transcripts/TrimSheet.h"

#include "app/common/RecordingFiles.h"
#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace talvoro {

namespace Style = TranscriptStyle;

namespace {
// The shortest copy worth making, and the step the clamping keeps between
// the handles; the model refuses shorter ranges too.
constexpr double minimumLength = 1.0;
// Slider positions are milliseconds.
constexpr double unitsPerSecond = 1000.0;
} // namespace

TrimSheet::TrimSheet(const QString& title, std::optional<double> duration, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("trimSheet"));
    setWindowTitle(QStringLiteral("Trim Recording"));
    setAccessibleName(QStringLiteral("Trim recording"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(TextSize::pixels(460));
    // A duration that is absent, NaN, infinite, zero or negative counts as unknown: duration_
    // becomes 0 and the slider branch below is skipped, which leaves the slider and label pointers
    // null.
    hasDuration_ = duration && std::isfinite(*duration) && *duration > 0;
    duration_ = hasDuration_ ? *duration : 0.0;
    // The sheet opens with the whole recording selected, from 0 to its full length.
    start_ = 0;
    end_ = duration_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);
    auto* heading = Style::wrappedLabel(QStringLiteral("Trim “") + title + QStringLiteral("”"),
                                      Style::font(15, QFont::DemiBold), this);
    heading->setAccessibleDescription(QStringLiteral("Trim title"));
    column->addWidget(heading);
    auto* note = Style::wrappedLabel(
        QStringLiteral("Creates a shortened copy as a new recording — the original is kept."), Style::font(12), this);
    Style::setForeground(note, Style::secondary(palette()));
    column->addWidget(note);

    if (hasDuration_) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(12);
        // Builds one grid row (name, slider, time label) and stores the new slider and label in
        // the member pointers through the reference parameters.
        auto line = [this, grid](int rowIndex, const QString& name, QSlider*& slider, QLabel*& value) {
            auto* label = Style::plainLabel(name, Style::font(12), this);
            label->setFixedWidth(std::max(TextSize::pixels(40), label->sizeHint().width()));
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Style::setForeground(label, Style::secondary(palette()));
            slider = new QSlider(Qt::Horizontal, this);
            // The range is capped at 2e9 milliseconds so that it fits an int; for 3600.4 seconds
            // it runs from 0 to 3600400. Arrow keys move one second and Page keys move ten.
            slider->setRange(0, int(std::min(duration_ * unitsPerSecond, 2.0e9)));
            slider->setSingleStep(int(unitsPerSecond));
            slider->setPageStep(int(10 * unitsPerSecond));
            slider->setAccessibleName(name);
            value = Style::plainLabel(QString(), Style::monospacedFont(12), this);
            // Room for the longest time, "0:00:00".
            value->setFixedWidth(std::max(TextSize::pixels(64),
                                          value->fontMetrics().horizontalAdvance(QStringLiteral("0:00:00")) + 2));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setAccessibleDescription(name + QStringLiteral(" time"));
            grid->addWidget(label, rowIndex, 0);
            grid->addWidget(slider, rowIndex, 1);
            grid->addWidget(value, rowIndex, 2);
        };
        line(0, QStringLiteral("Start"), startSlider_, startValue_);
        line(1, QStringLiteral("End"), endSlider_, endValue_);
        newLength_ = Style::plainLabel(QString(), Style::font(12), this);
        newLength_->setAlignment(Qt::AlignCenter);
        newLength_->setAccessibleDescription(QStringLiteral("New length"));
        Style::setForeground(newLength_, Style::secondary(palette()));
        grid->addWidget(newLength_, 2, 0, 1, 3);
        column->addLayout(grid);

        connect(startSlider_, &QSlider::valueChanged, this, [this](int value) {
            // This is set while refresh() writes positions back. Ignoring those echoes keeps a
            // rounded slider value from overwriting the exact seconds held in start_.
            if (updating_)
                return;
            start_ = value / unitsPerSecond;
            // A keyboard step is a whole interaction: it begins and ends at once.
            if (!startSlider_->isSliderDown())
                clampAfterStartSlider();
            refresh();
        });
        connect(endSlider_, &QSlider::valueChanged, this, [this](int value) {
            if (updating_)
                return;
            end_ = value / unitsPerSecond;
            if (!endSlider_->isSliderDown())
                clampAfterEndSlider();
            refresh();
        });
        // Pressing or releasing a handle also applies the rule, so a drag that crossed the other
        // handle is pulled back once it ends.
        connect(startSlider_, &QSlider::sliderPressed, this, [this] { clampAfterStartSlider(); refresh(); });
        connect(startSlider_, &QSlider::sliderReleased, this, [this] { clampAfterStartSlider(); refresh(); });
        connect(endSlider_, &QSlider::sliderPressed, this, [this] { clampAfterEndSlider(); refresh(); });
        connect(endSlider_, &QSlider::sliderReleased, this, [this] { clampAfterEndSlider(); refresh(); });
    } else {
        // Without a duration the sheet shows this notice instead of sliders, and it can only be
        // cancelled.
        auto* missing = Style::plainLabel(QStringLiteral("The recording's duration could not be determined."),
                                          Style::font(12), this);
        Style::setForeground(missing, Style::red());
        column->addWidget(missing);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    // Cancel never becomes the default when it has focus. Create is the default button, though
    // keyPressEvent handles Return before QDialog sees it.
    cancel_->setAutoDefault(false);
    create_ = new QPushButton(QStringLiteral("Create Trimmed Copy"), this);
    create_->setAccessibleName(QStringLiteral("Create Trimmed Copy"));
    create_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, &TrimSheet::confirm);
    // With no duration, this first refresh only disables Create. Otherwise it positions the
    // sliders and fills the labels for the full selection.
    refresh();
}

void TrimSheet::setStart(double seconds)
{
    // This clamps only into 0..duration_. The minimum-length rule is not applied here, so start
    // may pass end until a clamp function or canCreate() judges the pair.
    start_ = std::clamp(seconds, 0.0, duration_);
    refresh();
}

void TrimSheet::setEnd(double seconds)
{
    end_ = std::clamp(seconds, 0.0, duration_);
    refresh();
}

void TrimSheet::clampAfterStartSlider()
{
    // Moves start back to one second before end, and never below 0: for start 12 and end 10, start
    // becomes 9. A gap that is positive but under a second is left as it is.
    if (start_ >= end_)
        start_ = std::max(0.0, end_ - minimumLength);
}

void TrimSheet::clampAfterEndSlider()
{
    // Pushes end to one second past start, capped at the duration. For start 59.5 and end 59 in a
    // 60-second recording, end becomes 60, which gives a 0.5-second selection that canCreate()
    // still refuses.
    if (start_ >= end_)
        end_ = std::min(start_ + minimumLength, duration_);
}

bool TrimSheet::canCreate() const
{
    // Needs a known duration and at least one second between the handles. An inverted selection
    // has a negative length and fails as well.
    return hasDuration_ && end_ - start_ >= minimumLength;
}

QString TrimSheet::newLengthText() const
{
    // An inverted selection shows as zero length instead of a negative time.
    return QStringLiteral("New length: ") + RecordingFiles::formatDuration(std::max(0.0, end_ - start_));
}

void TrimSheet::refresh()
{
    create_->setEnabled(canCreate());
    if (!hasDuration_)
        return;
    updating_ = true;
    // A handle held under the mouse is not moved, so the write-back never fights the drag. lround
    // turns 1.2345 seconds into position 1235.
    if (!startSlider_->isSliderDown())
        startSlider_->setValue(int(std::lround(start_ * unitsPerSecond)));
    if (!endSlider_->isSliderDown())
        endSlider_->setValue(int(std::lround(end_ * unitsPerSecond)));
    updating_ = false;
    // The labels are set after the guard is cleared, and they show the unrounded seconds.
    startValue_->setText(RecordingFiles::formatDuration(start_));
    endValue_->setText(RecordingFiles::formatDuration(end_));
    newLength_->setText(newLengthText());
}

void TrimSheet::confirm()
{
    if (!canCreate())
        return;
    // The times are read before accept(), and trimRequested fires only after the dialog has been
    // accepted and hidden.
    const double start = start_, end = end_;
    accept();
    emit trimRequested(start, end);
}

void TrimSheet::keyPressEvent(QKeyEvent* event)
{
    // Return or Enter without modifiers never reaches QDialog, so the default button cannot close
    // the sheet. Return with any modifier, and every other key, goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Return creates the copy only while Create is enabled; otherwise it
        // does nothing (the dialog must not close as a default would).
        confirm();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talvoro
