/*
 * Waits for the active popup to be a QMenu, then clicks the centre of the action whose text
 * matches exactly.
 */
#include "PopupMenu.h"

#include <QApplication>
#include <QMenu>
#include <QtTest>

namespace talvoro::test {

void chooseFromPopup(const QString& text)
{
    QMenu* menu = nullptr;
    // Polls until the popup appears; on timeout this fails the test and returns.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    for (QAction* action : menu->actions())
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no menu item ") + text));
}

} // namespace talvoro::test
