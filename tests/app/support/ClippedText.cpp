#include "ClippedText.h"

#include "AppTestEnvironment.h"

#include "app/common/ElidingLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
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

QString describe(const QWidget* widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty())
        if (auto* label = qobject_cast<const QLabel*>(widget)) name = label->text().left(40);
    if (name.isEmpty())
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) name = button->text();
    if (name.isEmpty()) name = widget->objectName();
    return QStringLiteral("%1 “%2”").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

// The widgets a layout places, through its nested layouts.
void placedWidgets(const QLayout& layout, QList<QWidget*>& into)
{
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            into << widget;
        else if (QLayout* inner = item->layout())
            placedWidgets(*inner, into);
    }
}

bool isScrolledPage(const QWidget& widget)
{
    const QWidget* parent = widget.parentWidget();
    return parent && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
           static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent;
}

} // namespace

void settleLayouts()
{
    // Each pass may resize a wrapped label, which asks its parents for one
    // more; a few passes reach the top of any window here.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QStringList crampedWidgets(QWidget& root)
{
    settleLayouts();
    QStringList cramped;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(&root) || (widget != &root && widget->isWindow()))
            continue;
        const QSize hint = widget->sizeHint();
        if ((widget->width() <= 0 || widget->height() <= 0) && hint.isValid() && !hint.isEmpty())
            cramped << QStringLiteral("%1 is squeezed to %2×%3 px, asks for %4×%5")
                           .arg(describe(widget))
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(hint.width())
                           .arg(hint.height());
        // Controls that hold text; a button of only an icon keeps it whole
        // at the size the toolkit fixes for it.
        auto* button = qobject_cast<QAbstractButton*>(widget);
        const bool control = (button && !button->text().isEmpty()) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
        const QSize least = widget->minimumSizeHint();
        if (control && least.isValid() && (widget->width() < least.width() || widget->height() < least.height()))
            cramped << QStringLiteral("%1 is %2×%3 px, needs %4×%5")
                           .arg(describe(widget))
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(least.width())
                           .arg(least.height());
        QWidget* parent = widget->parentWidget();
        if (widget != &root && parent && !isScrolledPage(*widget) &&
            !QRect(QPoint(0, 0), parent->size()).contains(widget->geometry()))
            cramped << QStringLiteral("%1 at (%2,%3) %4×%5 px runs past the edge of %6, %7×%8 px")
                           .arg(describe(widget))
                           .arg(widget->x())
                           .arg(widget->y())
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(describe(parent))
                           .arg(parent->width())
                           .arg(parent->height());
        if (QLayout* layout = widget->layout()) {
            QList<QWidget*> placed;
            placedWidgets(*layout, placed);
            placed.removeIf([&](QWidget* w) { return !w->isVisibleTo(&root); });
            for (qsizetype i = 0; i < placed.size(); ++i)
                for (qsizetype j = i + 1; j < placed.size(); ++j)
                    if (placed[i]->geometry().intersects(placed[j]->geometry()))
                        cramped << QStringLiteral("%1 overlaps %2")
                                       .arg(describe(placed[i]), describe(placed[j]));
        }
    }
    return cramped;
}

QStringList layoutFaults(QWidget& root, const QString& screenshotName)
{
    settleLayouts();
    saveScreenshot(root, screenshotName);
    return clippedLabels(root) + crampedWidgets(root);
}

QStringList clippedLabels(QWidget& root)
{
    settleLayouts();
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
