#include "app/common/WrappingLabel.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QTextDocumentFragment>

namespace talvoro {

namespace {

// Zero width: offers a line break and shows nothing.
constexpr QChar breakOpportunity(0x200B);

bool breaksAfter(QChar c) { return c == u'-' || c == u'_' || c == u'/' || c == u'.'; }

QString plainText(const QString& text, bool rich)
{
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// The word with a break offered after each "-", "_", "/" and "." that has
// more of the word after it; tags of a rich text are left as they are.
QString withBreaks(QStringView word, bool rich)
{
    QString shown;
    shown.reserve(word.size() + word.size() / 4);
    bool inTag = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        shown += c;
        if (rich && c == u'<') inTag = true;
        else if (rich && c == u'>') inTag = false;
        else if (!inTag && breaksAfter(c) && i + 1 < word.size() && word[i + 1] != u'<')
            shown += breakOpportunity;
    }
    return shown;
}

// The text with breaks offered inside each word wider than `room`. A word
// runs to the next white space outside a tag.
QString breakWideWords(const QString& text, bool rich, const QFontMetricsF& metrics, qreal room)
{
    QString shown;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            shown += text[i++];
            continue;
        }
        const qsizetype start = i;
        bool inTag = false;
        while (i < text.size() && (inTag || !text[i].isSpace())) {
            if (rich && text[i] == u'<') inTag = true;
            else if (rich && text[i] == u'>') inTag = false;
            ++i;
        }
        const QStringView word = QStringView(text).sliced(start, i - start);
        if (metrics.horizontalAdvance(plainText(word.toString(), rich)) > room)
            shown += withBreaks(word, rich);
        else
            shown += word;
    }
    return shown;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    setText(text);
}

void WrappingLabel::setText(const QString& text)
{
    text_ = text;
    showText();
}

bool WrappingLabel::isRich() const
{
    return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text_));
}

void WrappingLabel::showText()
{
    QString shown = text_;
    const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
    // Before the first layout the width is not the label's yet.
    if (testAttribute(Qt::WA_Resized) && room > 0 && !text_.isEmpty())
        shown = breakWideWords(text_, isRich(), QFontMetricsF(font()), room);
    // The name first: a label without one announces its new text itself.
    const QString name = shown == text_ ? QString() : plainText(text_, isRich());
    if (accessibleName() != name) setAccessibleName(name);
    shown_ = shown;
    QLabel::setText(shown);
}

void WrappingLabel::showTextAgain()
{
    // A text set past this class, through a QLabel pointer, is the text.
    if (QLabel::text() != shown_)
        text_ = QLabel::text();
    showText();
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
    // A new width may need other breaks and a new height: the layout asks
    // again.
    if (event->size().width() != event->oldSize().width()) {
        showTextAgain();
        updateGeometry();
    }
}

void WrappingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        showTextAgain();
}

// What is copied from the selection: as set, without the offered breaks.
void WrappingLabel::copySelection(QClipboard::Mode mode) const
{
    QString copied = selectedText();
    copied.remove(breakOpportunity);
    copied.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    QGuiApplication::clipboard()->setText(copied, mode);
}

// Selecting with the mouse fills the desktop's selection clipboard (where
// there is one) with the selection as shown; it gets the text as set.
void WrappingLabel::keepSelectionClean() const
{
    if (showsBreaks() && hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
        copySelection(QClipboard::Selection);
}

void WrappingLabel::keyPressEvent(QKeyEvent* event)
{
    if (showsBreaks() && event->matches(QKeySequence::Copy) && hasSelectedText()) {
        copySelection(QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void WrappingLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    keepSelectionClean();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    keepSelectionClean();
}

void WrappingLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    keepSelectionClean();
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent* event)
{
    // QLabel's own menu copies the text as shown.
    if (!showsBreaks() || !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))) {
        QLabel::contextMenuEvent(event);
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(tr("&Copy"), this, [this] { copySelection(QClipboard::Clipboard); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(hasSelectedText());
    menu->addSeparator();
    menu->addAction(tr("Select All"), this,
                    [this] { setSelection(0, int(plainText(QLabel::text(), isRich()).size())); });
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace talvoro
