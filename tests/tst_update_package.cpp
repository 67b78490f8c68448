/*
 * Checks the package from UpdatePackage::builtIn: it holds the version file with the three ini and
 * three SQL steps and their expected contents, and lookup ignores letter case. An unknown name,
 * bytes that only start like a zip, or a default-built package all give empty results.
 */
#include <QtTest>

#include "dbupdate/UpdatePackage.h"

class TestUpdatePackage : public QObject {
    Q_OBJECT
private slots:
    void builtInPackageHoldsTheSteps() {
        const UpdatePackage pkg = UpdatePackage::builtIn();
        QVERIFY(!pkg.isEmpty());
        for (const char* name :
             {"DBVer.ini", "Ver01_01.ini", "Ver01_02.ini", "Ver01_03.ini", "Ver01_01.sql", "Ver01_02.sql", "Ver01_03.sql"})
            QVERIFY2(pkg.entries().contains(QLatin1String(name)), name);
        QVERIFY(pkg.entry(QStringLiteral("DBVer.ini")).contains("DBVersion=3"));
        QVERIFY(pkg.entry(QStringLiteral("Ver01_03.sql")).contains("CREATE TABLE ZQC_IO_ATTEMPT"));
        // The name is asked in a different case from the stored "Ver01_01.sql", so finding it
        // shows that entry lookup ignores case.
        QVERIFY(pkg.entry(QStringLiteral("ver01_01.SQL")).contains("CREATE TABLE ZQC_SET_MAIN"));
    }
    void missingAndBrokenInput() {
        const UpdatePackage pkg = UpdatePackage::builtIn();
        QVERIFY(pkg.entry(QStringLiteral("NoSuch.ini")).isEmpty());
        const UpdatePackage garbage(QByteArrayLiteral("PK\x03\x04 not really a zip"));
        QVERIFY(garbage.entries().isEmpty());
        QVERIFY(garbage.entry(QStringLiteral("DBVer.ini")).isEmpty());
        QVERIFY(UpdatePackage().entries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "tst_update_package.moc"
