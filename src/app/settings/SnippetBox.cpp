#include "app/settings/SnippetBox.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QAbstractTextDocumentLayout>

#include <cmath>

namespace talvoro {

namespace {
// Offered as a line break opportunity after each slash; never copied.
constexpr QChar breakAfterSlash = QChar(0x200B);
} // namespace

SnippetBox::SnippetBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SnippetBox::setSnippet(const QString& text)
{
    if (text == snippet_)
        return;
    snippet_ = text;
    QString shown = text;
    shown.replace(QLatin1Char('/'), QStringLiteral("/") + breakAfterSlash);
    setPlainText(shown);
    fitHeight();
}

QMimeData* SnippetBox::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    QString text = textCursor().selection().toPlainText();
    text.remove(breakAfterSlash);
    data->setText(text);
    return data;
}

void SnippetBox::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void SnippetBox::fitHeight()
{
    // As tall as the box's own scrolling measures its blocks: their laid
    // out heights, the document margins and the one pixel it keeps free.
    qreal lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += document()->documentLayout()->blockBoundingRect(block).height();
    const int height = int(std::ceil(lines + 2 * document()->documentMargin())) + 1 + 2 * frameWidth() +
                       contentsMargins().top() + contentsMargins().bottom();
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

} // namespace talvoro
