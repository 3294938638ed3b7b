#include "ClippedText.h"

#include <QLabel>
#include <QWidget>

namespace talvoro::test {

QStringList clippedLabels(QWidget& root)
{
    QStringList clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->wordWrap() || !label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed)
            clipped << QStringLiteral("“%1…” is %2 px tall, needs %3 at %4 px wide")
                           .arg(label->text().left(40))
                           .arg(label->height())
                           .arg(needed)
                           .arg(label->width());
    }
    return clipped;
}

} // namespace talvoro::test
