#include "ClippedText.h"

#include "app/common/ElidingLabel.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QTextOption>
#include <QWidget>

#include <cmath>

namespace talvoro::test {

namespace {

// The widest line of a word-wrapped label's text when laid out at `width`,
// as the label lays it out: a plain text through the font's metrics, a rich
// text through a text document. A word the line breaker may not break runs
// past `width`.
int widestLine(const QLabel& label, int width)
{
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return QFontMetrics(label.font())
            .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | label.alignment(), label.text())
            .width();
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label.text());
    document.setTextWidth(width);
    return int(std::ceil(std::max(document.idealWidth(), document.size().width())));
}

} // namespace

QStringList clippedLabels(QWidget& root)
{
    QStringList clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        const QString start = label->text().left(40);
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                clipped << QStringLiteral("“%1…” is %2 px tall, needs %3 at %4 px wide")
                               .arg(start)
                               .arg(label->height())
                               .arg(needed)
                               .arg(label->width());
            const int room = label->contentsRect().width() - 2 * label->margin();
            const int widest = widestLine(*label, room);
            if (widest > room)
                clipped << QStringLiteral("“%1…” has a line %2 px wide in %3 px")
                               .arg(start)
                               .arg(widest)
                               .arg(room);
            continue;
        }
        if (auto* eliding = qobject_cast<ElidingLabel*>(label)) {
            // Cut with "…" is whole enough, while the whole text is at hand.
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(label);
            const QString name = spoken ? spoken->text(QAccessible::Name) : QString();
            if (eliding->isElided() && (label->toolTip() != label->text() || name != label->text()))
                clipped << QStringLiteral("“%1…” is cut to “%2”; tooltip “%3”, accessible name “%4”")
                               .arg(start, eliding->shownText(), label->toolTip(), name);
            if (label->height() < label->sizeHint().height())
                clipped << QStringLiteral("“%1…” is %2 px tall, needs %3")
                               .arg(start)
                               .arg(label->height())
                               .arg(label->sizeHint().height());
            continue;
        }
        // A label on one line asks for exactly its text's size.
        const QSize needed = label->sizeHint();
        if (label->width() < needed.width() || label->height() < needed.height())
            clipped << QStringLiteral("“%1…” is %2×%3 px, needs %4×%5")
                           .arg(start)
                           .arg(label->width())
                           .arg(label->height())
                           .arg(needed.width())
                           .arg(needed.height());
    }
    return clipped;
}

} // namespace talvoro::test
