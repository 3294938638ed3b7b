/*
 * Builds a clickable row out of labels and icons laid out side by side. Every hover or focus
 * change calls recolour, which re-tints the icons and sets the label palettes to white when lit
 * and to the window text colour otherwise. paintEvent fills the accent-coloured rounded background
 * only while the row is lit. The children let mouse events pass through, so the row itself
 * receives the hover and the clicks.
 */
#include "app/shell/MenuRow.h"

#include "app/common/Accent.h"
#include "app/common/TintedIcon.h"
#include "app/common/TextSize.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFocusEvent>
#include <QPainter>

namespace talvoro {


MenuRow::MenuRow(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(8, 5, 8, 5);
    row_->setSpacing(8);
}

// The row's size is whatever its labels and icons need, plus the 8 by 5 pixel margins set in the
// constructor.
QSize MenuRow::sizeHint() const { return layout()->sizeHint(); }

QLabel* MenuRow::addLabel(const QString& text, qreal points, bool secondary, QFont::Weight weight, QBoxLayout* into)
{
    auto* label = new QLabel(text, this);
    label->setFont(TextSize::font(points, weight));
    // Without this the label would take the hover and click, and the row would neither light up
    // nor be pressed.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    (into ? into : static_cast<QBoxLayout*>(row_))->addWidget(label);
    labels_.emplace_back(label, secondary);
    // Colouring the label at once matters when it is added while the row is already lit.
    recolour();
    return label;
}

QLabel* MenuRow::addIcon(const QString& path, int points)
{
    // The side is in pixels derived from the text size, so the icon grows together with the text.
    const int side = TextSize::pixels(points);
    auto* label = new QLabel(this);
    label->setFixedSize(side, side);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->addWidget(label);
    // The path and side are kept so that recolour can re-tint the icon from its source on every
    // state change.
    icons_.push_back({label, path, side});
    recolour();
    return label;
}

void MenuRow::setIconPath(QLabel* icon, const QString& path)
{
    // A label that is not one of this row's icons changes nothing, but the row is still
    // recoloured.
    for (auto& entry : icons_)
        if (entry.label == icon) entry.path = path;
    recolour();
}

void MenuRow::recolour()
{
    const bool lit = isLit();
    for (const auto& icon : icons_) {
        const QColor colour = lit ? QColor(Qt::white) : palette().color(QPalette::WindowText);
        icon.label->setPixmap(tintedPixmap(icon.path, icon.side, colour, devicePixelRatioF()));
    }
    for (auto [label, secondary] : labels_) {
        QColor colour = lit ? QColor(Qt::white) : palette().color(QPalette::WindowText);
        // Secondary text keeps 75 % alpha on white when lit and 60 % of the window text colour
        // otherwise.
        if (secondary) colour.setAlphaF(lit ? 0.75 : 0.6);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    update();
}

void MenuRow::paintEvent(QPaintEvent*)
{
    // An unlit row paints nothing, so the background behind it shows through.
    if (!isLit()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accentColour());
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

void MenuRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    recolour();
}

void MenuRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    recolour();
}

void MenuRow::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // Only Tab or Backtab counts as keyboard focus; focus from a click or from another row
    // vanishing leaves the row unlit.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    recolour();
}

void MenuRow::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    keyboardFocus_ = false;
    recolour();
}

} // namespace talvoro
