/*
 * Keeps the whole text in the label and elides only when painting. The accessible name and tooltip
 * are refreshed whenever the text, the width or the font changes.
 */
#include "app/common/ElidingLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace talvoro {

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode)
{
    // Plain text, so the measured advance of text() is the width actually painted.
    setTextFormat(Qt::PlainText);
}

void ElidingLabel::setText(const QString& text)
{
    QLabel::setText(text);
    setAccessibleName(text);
    updateToolTip();
}

bool ElidingLabel::isElided() const
{
    // Elided exactly when the full advance exceeds the contents width: a 300-pixel text in a
    // 200-pixel contents rect is elided.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString ElidingLabel::shownText() const
{
    return isElided() ? fontMetrics().elidedText(text(), mode_, contentsRect().width()) : text();
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
                 QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The cut text is drawn directly by the style, in the label's alignment and foreground colour
    // role.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A change of width can start or end the eliding, so the tooltip is recomputed.
    updateToolTip();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

void ElidingLabel::updateToolTip()
{
    setToolTip(isElided() ? text() : QString());
}

} // namespace talvoro
