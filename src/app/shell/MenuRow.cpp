#include "app/shell/MenuRow.h"

#include <QHBoxLayout>
#include <QLabel>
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

QSize MenuRow::sizeHint() const { return layout()->sizeHint(); }

QLabel* MenuRow::addLabel(const QString& text, qreal pixelSize, bool secondary, QFont::Weight weight, QBoxLayout* into)
{
    auto* label = new QLabel(text, this);
    QFont font = label->font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    (into ? into : static_cast<QBoxLayout*>(row_))->addWidget(label);
    labels_.emplace_back(label, secondary);
    recolour();
    return label;
}

void MenuRow::recolour()
{
    const bool lit = hovering_ || hasFocus();
    for (auto [label, secondary] : labels_) {
        QColor colour = lit ? QColor(Qt::white) : palette().color(QPalette::WindowText);
        if (secondary) colour.setAlphaF(lit ? 0.75 : 0.6);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    update();
}

void MenuRow::paintEvent(QPaintEvent*)
{
    if (!(hovering_ || hasFocus())) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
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
    recolour();
}

void MenuRow::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    recolour();
}

} // namespace talvoro
