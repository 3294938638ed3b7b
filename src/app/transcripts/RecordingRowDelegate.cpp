/*
 * Paints each sidebar row from the list model's roles and answers its size hint and tooltips.
 * paint draws the background, then the title, the status indicator and the detail line.
 * indicatorRect places the indicator just after the title's drawn width; paint and helpEvent both
 * use it, so the tooltip area matches what is drawn. All lengths come from a Sizes value that
 * sizes() keeps until the application font changes. The spinner angle is set from outside and read
 * on each paint.
 */
#include "app/transcripts/RecordingRowDelegate.h"

#include "app/common/TextSize.h"
#include "app/transcripts/RecordingListModel.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace talvoro {

namespace Style = TranscriptStyle;

namespace {
QFont titleFont(bool selected) { return Style::font(13, selected ? QFont::DemiBold : QFont::Medium); }

bool isSelected(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Either source counts as selected, so the selected recording keeps its highlight even while
    // its row is disabled and the view's selection leaves it out.
    return (option.state & QStyle::State_Selected) || index.data(RecordingListModel::SelectedRole).toBool();
}

// Follows the same order as paint: transcribing wins over queued. A transcribed row gets a
// zero-sized indicator, so only the gap is taken from the title.
double indicatorSize(const QModelIndex& index, double unit)
{
    if (index.data(RecordingListModel::TranscribingRole).toBool())
        return 12 * unit;
    if (index.data(RecordingListModel::QueuedRole).toBool())
        return 10 * unit;
    if (index.data(RecordingListModel::TranscribedRole).toBool())
        return 0;
    return 6 * unit;
}
} // namespace

// The row's lengths at the current font: the two lines are as tall as their
// text, at least as tall as they were drawn.
struct RecordingRowDelegate::Sizes {
    double unit = TextSize::scale();
    double paddingX = 10 * unit;
    double paddingY = 7 * unit;
    // Measured at one weight, whether the row is selected or not, so every row gets the same
    // height.
    double titleHeight = std::max(18 * unit, std::ceil(QFontMetricsF(Style::font(13, QFont::DemiBold)).height()));
    // The detail line holds both the proportional state text and the monospaced duration, so it
    // takes the taller of the two fonts, but never less than 15 units.
    double detailHeight = std::max({15 * unit, std::ceil(QFontMetricsF(Style::font(11)).height()),
                                    std::ceil(QFontMetricsF(Style::monospacedFont(11)).height())});
    double indicatorGap = 5 * unit;
};

QRectF RecordingRowDelegate::indicatorRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Sizes& z = sizes();
    const QRectF content = QRectF(option.rect).adjusted(z.paddingX, z.paddingY, -z.paddingX, -z.paddingY);
    const double size = indicatorSize(index, z.unit);
    const QFontMetricsF metrics(titleFont(isSelected(option, index)));
    // The title may take at most the width left after the indicator and gap. At unit 1 with
    // content 200 wide and a 12-wide spinner, the title is capped at 183. A 120-wide title puts
    // the indicator at left + 125.
    const double available = std::max(0.0, content.width() - size - z.indicatorGap);
    const double titleWidth =
        std::min(available, metrics.horizontalAdvance(index.data(RecordingListModel::TitleRole).toString()));
    // Centred vertically within the title line, not the whole row.
    return QRectF(content.left() + titleWidth + z.indicatorGap, content.top() + (z.titleHeight - size) / 2, size,
                  size);
}

void RecordingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = isSelected(option, index);
    const bool hovering = option.state & QStyle::State_MouseOver;
    const QPalette& palette = option.palette;
    // The half-pixel inset keeps the antialiased rounded edges inside the row's rectangle.
    const QRectF row = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (selected)
        painter->setBrush(Style::indigo());
    else if (hovering)
        painter->setBrush(Style::primary(palette, 0.05));
    else
        painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(row, 8, 8);
    // Only unselected rows get the focus outline; a selected row is already marked by its fill.
    if ((option.state & QStyle::State_HasFocus) && !selected) {
        painter->setPen(QPen(Style::withOpacity(Style::indigo(), 0.6), 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(row, 8, 8);
    }

    const Sizes& z = sizes();
    const QRectF content = QRectF(option.rect).adjusted(z.paddingX, z.paddingY, -z.paddingX, -z.paddingY);
    const QColor foreground = selected ? QColor(Qt::white) : palette.color(QPalette::WindowText);
    const QColor detailColour = selected ? Style::withOpacity(Qt::white, 0.75) : Style::secondary(palette);
    const QRectF indicator = indicatorRect(option, index);

    const QFont title = titleFont(selected);
    painter->setFont(title);
    painter->setPen(foreground);
    // The title ends one gap before the indicator, so the text never runs under it; the width is
    // clamped at zero.
    const QRectF titleRect(content.left(), content.top(),
                           std::max(0.0, indicator.left() - z.indicatorGap - content.left()), z.titleHeight);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(title).elidedText(index.data(RecordingListModel::TitleRole).toString(),
                                                      Qt::ElideRight, titleRect.width() + 1));

    if (index.data(RecordingListModel::TranscribingRole).toBool()) {
        QPen pen(detailColour, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Qt measures arc angles in sixteenths of a degree. The negative start turns the
        // 270-degree arc clockwise as the angle grows. For example, an angle of 30 gives a start
        // of -480, which is -30 degrees.
        painter->drawArc(indicator.adjusted(1, 1, -1, -1), -spinnerAngle_ * 16, 270 * 16);
    } else if (index.data(RecordingListModel::QueuedRole).toBool()) {
        Style::paintGlyph(*painter, Style::Glyph::clock, indicator, detailColour);
    } else if (!index.data(RecordingListModel::TranscribedRole).toBool()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? QColor(Qt::white) : Style::indigo());
        painter->drawEllipse(indicator);
    }

    const QRectF detail(content.left(), content.top() + z.titleHeight + 1, content.width(), z.detailHeight);
    painter->setPen(detailColour);
    painter->setFont(Style::monospacedFont(11));
    const QString duration = index.data(RecordingListModel::DurationTextRole).toString();
    // The duration is drawn right-aligned first. Its width plus one pixel, and a further 6 units,
    // is then cut from the state text's rectangle so the two never overlap.
    const double durationWidth = QFontMetricsF(painter->font()).horizontalAdvance(duration) + 1;
    painter->drawText(detail, Qt::AlignRight | Qt::AlignVCenter, duration);
    painter->setFont(Style::font(11));
    const QRectF stateRect = detail.adjusted(0, 0, -durationWidth - 6 * z.unit, 0);
    painter->drawText(stateRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(painter->font()).elidedText(index.data(RecordingListModel::StateTextRole).toString(),
                                                                Qt::ElideRight, stateRect.width()));
    painter->restore();
}

QSize RecordingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const Sizes& z = sizes();
    // The height is twice the padding plus both lines and the 1-pixel gap. At unit 1 with the
    // minimum heights this is 14 + 18 + 1 + 15 = 48. The width is taken from the option.
    return QSize(option.rect.width(), int(std::ceil(z.paddingY * 2 + z.titleHeight + 1 + z.detailHeight)));
}

const RecordingRowDelegate::Sizes& RecordingRowDelegate::sizes() const
{
    // Measured once per size of the application font, not for every row.
    const QFont base = QApplication::font();
    // The first call, or any call after the application font changed, builds a new Sizes. A
    // reference returned earlier stays tied to the old object, which the next rebuild releases.
    if (!sizes_ || sizesFont_ != base) {
        sizes_ = std::make_shared<const Sizes>();
        sizesFont_ = base;
    }
    return *sizes_;
}

bool RecordingRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    // Events other than tooltips, and tooltips over no row, are left to the base class.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    // The indicator area is grown by 3 pixels on each side for easier hovering. A spinning row
    // gives no tip, and a transcribed row has none either.
    if (indicatorRect(option, index).adjusted(-3, -3, 3, 3).contains(event->pos()) &&
        !index.data(RecordingListModel::TranscribingRole).toBool()) {
        if (index.data(RecordingListModel::QueuedRole).toBool())
            tip = QStringLiteral("Queued for transcription");
        else if (!index.data(RecordingListModel::TranscribedRole).toBool())
            tip = QStringLiteral("Not transcribed yet");
    }
    // An empty tip hides any tooltip already shown. Returning true in both cases keeps the base
    // class from showing its own.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace talvoro
