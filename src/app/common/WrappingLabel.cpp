#include "app/common/WrappingLabel.h"

#include <QResizeEvent>


namespace talvoro {

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

QSize WrappingLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    // Before the first layout the width is unknown; the label's own guess
    // stands until then.
    if (width() > 0 && testAttribute(Qt::WA_Resized))
        size.setHeight(heightForWidth(width()));
    return size;
}

QSize WrappingLabel::sizeHint() const
{
    // Neither more nor less than the lines need at this width: a taller
    // label would show its text adrift in the middle.
    QSize size = QLabel::sizeHint();
    if (width() > 0 && testAttribute(Qt::WA_Resized))
        size.setHeight(heightForWidth(width()));
    return size;
}

void WrappingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A new width may need a new height: the layout asks again.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

} // namespace talvoro
