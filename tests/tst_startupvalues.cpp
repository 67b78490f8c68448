/*
 * Checks that program::version() and program::date() hold fixed build values.
 */
#include <QtTest>

#include "base/StartupValues.h"

class TestStartupValues : public QObject {
    Q_OBJECT
private slots:
    void buildConstants() {
        QCOMPARE(program::version(), QStringLiteral("1.0.0.21"));
        QCOMPARE(program::date().toString(QStringLiteral("dd/MM/yyyy")), QStringLiteral("04/04/2023"));
    }
};

QTEST_GUILESS_MAIN(TestStartupValues)
#include "tst_startupvalues.moc"
