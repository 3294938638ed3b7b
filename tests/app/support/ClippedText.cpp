#include "ClippedText.h"

#include "app/common/ElidingLabel.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace talvoro::test {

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
