/*
 * Checks the widget tree under a root for text cut off by layout. clippedLabels handles three
 * kinds of label, each by its own rule: word-wrapped, ElidingLabel and single-line.
 * crowdedControls first collects the outermost controls, then checks each one's smallest size and
 * every pair for overlap. squeezedWidgets reports widgets that have no size or that run past their
 * parent's edge. layoutFaults settles the layouts, saves a screenshot, then joins all three lists.
 * Every check returns readable lines, and an empty list when nothing is wrong.
 */
#include "ClippedText.h"

#include "AppTestEnvironment.h"

#include "app/common/ElidingLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>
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
    // AutoText counts as rich when Qt::mightBeRichText says so, the same test the label uses.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    // The bounding box is 1 << 20 (1048576) px tall so that height never limits it. Only a word
    // too long to break makes the result wider than `width`.
    if (!rich)
        return QFontMetrics(label.font())
            .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | label.alignment(), label.text())
            .width();
    QTextDocument document;
    document.setDefaultFont(label.font());
    // A zero document margin measures the text alone. The caller has already taken the label's own
    // margin off `width`.
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label.text());
    document.setTextWidth(width);
    // Rounding up makes a sub-pixel overrun count: an ideal width of 120.3 against 120 px of room
    // gives 121.
    return int(std::ceil(std::max(document.idealWidth(), document.size().width())));
}

// Whether the widget shows a text or a choice of its own: a whole control,
// not a part of one (the line edit inside a picker, say).
bool isControl(const QWidget& widget)
{
    // A label with neither text nor a pixmap is no control and takes no part in the overlap
    // checks.
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QPlainTextEdit*>(&widget) || qobject_cast<const QTextEdit*>(&widget) ||
           qobject_cast<const QProgressBar*>(&widget);
}

// Controls whose text is cut when they get less than their smallest size.
bool hasTextToCut(const QWidget& widget)
{
    // Labels are left out here because clippedLabels checks their text.
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget);
}

QString describe(const QWidget& widget)
{
    QString text;
    // The text is chosen by widget type; the accessible name is the fallback, and only its first
    // 40 characters are kept, for example QPushButton “Save”.
    if (auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) text = button->text();
    else if (auto* picker = qobject_cast<const QComboBox*>(&widget)) text = picker->currentText();
    if (text.isEmpty()) text = widget.accessibleName();
    return QStringLiteral("%1 “%2”").arg(QString::fromLatin1(widget.metaObject()->className()), text.left(40));
}

// isAncestorOf only looks within one window, so widgets in separate windows never hold each other.
bool holds(const QWidget& outer, const QWidget& inner) { return outer.isAncestorOf(&inner); }

// True when the widget's parent is a scroll area's viewport. Such a page may be bigger than the
// viewport it moves in.
bool isScrolledPage(const QWidget& widget)
{
    const QWidget* parent = widget.parentWidget();
    auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

} // namespace

QStringList crowdedControls(QWidget& root)
{
    QStringList crowded;
    QList<QWidget*> controls;
    // findChildren lists a parent before its descendants. That lets the part test below see the
    // outer control first.
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // Visibility is judged relative to the root, so the check works before the root is shown.
        if (!widget->isVisibleTo(&root) || !isControl(*widget)) continue;
        // A part of a control (a picker's own field) is the control's business.
        bool part = false;
        for (QWidget* other : controls) part = part || holds(*other, *widget);
        if (part) continue;
        controls << widget;
        if (!hasTextToCut(*widget)) continue;
        // Capping at maximumSize keeps a control that cannot grow from being reported: with a hint
        // of 80×30 and a maximum width of 60, it needs 60×30.
        const QSize needed = widget->minimumSizeHint().boundedTo(widget->maximumSize());
        if (widget->width() < needed.width() || widget->height() < needed.height())
            crowded << QStringLiteral("%1 is %2×%3 px, needs %4×%5")
                           .arg(describe(*widget))
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(needed.width())
                           .arg(needed.height());
    }
    // Each pair is compared once (j > i), which is quadratic in the number of controls.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget& a = *controls[i];
            QWidget& b = *controls[j];
            if (holds(a, b) || holds(b, a)) continue;
            // Both rectangles are mapped into root coordinates so that widgets with different
            // parents can be compared. Rectangles at (0,0) 100×30 and (90,10) 50×30 overlap by
            // 10×20.
            const QRect first(a.mapTo(&root, QPoint(0, 0)), a.size());
            const QRect second(b.mapTo(&root, QPoint(0, 0)), b.size());
            const QRect common = first.intersected(second);
            if (!common.isEmpty())
                crowded << QStringLiteral("%1 and %2 overlap by %3×%4 px")
                               .arg(describe(a), describe(b))
                               .arg(common.width())
                               .arg(common.height());
        }
    return crowded;
}

void settleLayouts()
{
    // Each pass may resize a wrapped label, which asks its parents for one
    // more; a few passes reach the top of any window here.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QStringList squeezedWidgets(QWidget& root)
{
    QStringList squeezed;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // Windows are skipped because their geometry is on screen, not inside a parent.
        if (!widget->isVisibleTo(&root) || widget->isWindow())
            continue;
        const QSize hint = widget->sizeHint();
        // A widget whose hint is invalid or empty asks for no room, so having no size is not a
        // fault for it.
        if ((widget->width() <= 0 || widget->height() <= 0) && hint.isValid() && !hint.isEmpty())
            squeezed << QStringLiteral("%1 is squeezed to %2×%3 px, asks for %4×%5")
                            .arg(describe(*widget))
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(hint.width())
                            .arg(hint.height());
        const QWidget* parent = widget->parentWidget();
        // Geometry is relative to the parent and must lie wholly inside it: in a 200×100 parent, a
        // child at (150,0) that is 80×20 runs 30 px past.
        if (parent && !isScrolledPage(*widget) && !QRect(QPoint(0, 0), parent->size()).contains(widget->geometry()))
            squeezed << QStringLiteral("%1 at (%2,%3) %4×%5 px runs past the edge of %6, %7×%8 px")
                            .arg(describe(*widget))
                            .arg(widget->x())
                            .arg(widget->y())
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(describe(*parent))
                            .arg(parent->width())
                            .arg(parent->height());
    }
    return squeezed;
}

QStringList layoutFaults(QWidget& root, const QString& screenshotName)
{
    // Settling first makes the screenshot show the same state the checks see.
    settleLayouts();
    saveScreenshot(root, screenshotName);
    return clippedLabels(root) + crowdedControls(root) + squeezedWidgets(root);
}

QStringList clippedLabels(QWidget& root)
{
    // Settles on its own so that it can also be called without layoutFaults.
    settleLayouts();
    QStringList clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        const QString start = label->text().left(40);
        if (label->wordWrap()) {
            // The height the label needs at the width it actually got.
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                clipped << QStringLiteral("“%1…” is %2 px tall, needs %3 at %4 px wide")
                               .arg(start)
                               .arg(label->height())
                               .arg(needed)
                               .arg(label->width());
            // contentsRect already excludes the frame. margin() is the label's own inset on each
            // side, so it comes off twice.
            const int room = label->contentsRect().width() - 2 * label->margin();
            const int widest = widestLine(*label, room);
            // Only a word that cannot be broken makes a line wider than the room.
            if (widest > room)
                clipped << QStringLiteral("“%1…” has a line %2 px wide in %3 px")
                               .arg(start)
                               .arg(widest)
                               .arg(room);
            // Wrapped labels skip the single-line checks below.
            continue;
        }
        if (auto* eliding = qobject_cast<ElidingLabel*>(label)) {
            // Cut with "…" is whole enough, while the whole text is at hand.
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(label);
            const QString name = spoken ? spoken->text(QAccessible::Name) : QString();
            // Elision passes only when both the tooltip and the accessible name equal the whole
            // text.
            if (eliding->isElided() && (label->toolTip() != label->text() || name != label->text()))
                clipped << QStringLiteral("“%1…” is cut to “%2”; tooltip “%3”, accessible name “%4”")
                               .arg(start, eliding->shownText(), label->toolTip(), name);
            // Only the height is checked here, since the label may be narrower than its text and
            // elide it.
            if (label->height() < label->sizeHint().height())
                clipped << QStringLiteral("“%1…” is %2 px tall, needs %3")
                               .arg(start)
                               .arg(label->height())
                               .arg(label->sizeHint().height());
            continue;
        }
        // A label on one line asks for exactly its text's size.
        const QSize needed = label->sizeHint();
        // Single-line label: a hint of 120×20 with a width of 100 is reported as clipped.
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
