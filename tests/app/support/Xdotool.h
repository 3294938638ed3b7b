#pragma once
// Real keyboard input for tests in the private X session: runs xdotool with
// the given arguments and fails the test when it cannot.
#include <QProcess>
#include <QtTest>

namespace talvoro::test {

inline void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    QVERIFY2(process.waitForStarted(5000), "xdotool did not start");
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
}

} // namespace talvoro::test
