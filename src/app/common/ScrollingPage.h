#pragma once
// A page that scrolls down where its window is too low for it (a large
// desktop font on a small screen) rather than squeezing or cutting its
// text; it stays as wide as its content needs. The keyboard reaches the
// page's controls, which it scrolls into view; the scrolling frame itself
// takes no focus and paints no background.
#include <QScrollArea>
#include <QScrollBar>

namespace talvoro {

class ScrollingPage : public QScrollArea {
public:
    ScrollingPage(QWidget* content, QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(content);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
    }

    QSize minimumSizeHint() const override
    {
        const int contentWidth = widget() ? widget()->minimumSizeHint().width() : 0;
        return QSize(contentWidth + verticalScrollBar()->sizeHint().width(), QScrollArea::minimumSizeHint().height());
    }
};

} // namespace talvoro
