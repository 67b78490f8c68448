// The site values: the site file (/etc/zqconnect/deployment.ini in the
// package) goes before the program folder's deployment.ini key by key, and
// what neither sets keeps its default.

#include "config/DeploymentSettings.h"

#include <QtTest>

namespace {
// Writes the body under a [Deployment] group header, replacing any earlier content; a failed open
// makes QVERIFY record the failure and return from this helper only, and the calling test goes on.
void writeIni(const QString& path, const QByteArray& body) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Deployment]\n" + body);
}
} // namespace

class TestDeploymentSettings : public QObject {
    Q_OBJECT
private slots:
    void siteFileFirst_data() {
        QTest::addColumn<QByteArray>("site");    // null: no site file at all
        QTest::addColumn<QByteArray>("program"); // null: no deployment.ini in the program folder
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<qint64>("maxAnswer");
        const QString defaultPortal = QStringLiteral("http://127.0.0.1:8080/axis/services");
        // The expected default is in bytes: the megabyte count shifted left by 20, so 8 MB would
        // be 8 << 20 = 8388608.
        const qint64 defaultMax = qint64(DeploymentSettings::kDefaultMaxAnswerMB) << 20;
        // The site file sets the password and portal, so both come from it, while MaxAnswerMB=8 is
        // set only in the program folder and still applies.
        QTest::newRow("site file wins key by key")
            << QByteArray(
                   "DefaultAdminPassword=site-pass\nPortalAddress=https://site.example/axis/services\n")
            << QByteArray(
                   "DefaultAdminPassword=program-pass\nPortalAddress=https://program.example/axis/services\n"
                   "MaxAnswerMB=8\n")
            << QStringLiteral("site-pass") << QStringLiteral("https://site.example/axis/services")
            << (qint64(8) << 20);
        QTest::newRow("program folder fills in")
            << QByteArray("MaxAnswerMB=2\n") << QByteArray("DefaultAdminPassword=program-pass\n")
            << QStringLiteral("program-pass") << defaultPortal << (qint64(2) << 20);
        // An empty password in the site file is expected to hide program-pass and come back as an
        // empty string.
        QTest::newRow("an empty value in the site file is a value")
            << QByteArray("DefaultAdminPassword=\n") << QByteArray("DefaultAdminPassword=program-pass\n")
            << QString() << defaultPortal << defaultMax;
        // A null QByteArray() means the file is never written, which differs from an empty but
        // written file.
        QTest::newRow("no site file") << QByteArray() << QByteArray("DefaultAdminPassword=program-pass\n")
                                      << QStringLiteral("program-pass") << defaultPortal << defaultMax;
        QTest::newRow("only the site file")
            << QByteArray("PortalAddress=https://site.example/axis/services\n") << QByteArray() << QString()
            << QStringLiteral("https://site.example/axis/services") << defaultMax;
        QTest::newRow("neither") << QByteArray() << QByteArray() << QString() << defaultPortal << defaultMax;
    }
    void siteFileFirst() {
        QFETCH(QByteArray, site);
        QFETCH(QByteArray, program);
        QFETCH(QString, password);
        QFETCH(QString, portal);
        QFETCH(qint64, maxAnswer);
        // Two separate temporary folders, so the site file and the program folder's deployment.ini
        // never share a path.
        QTemporaryDir programFolder, etc;
        const QString siteFile = etc.filePath(QStringLiteral("deployment.ini"));
        // The site path is passed to load even when no file is written there, so load must cope
        // with a missing site file.
        if (!site.isNull()) writeIni(siteFile, site);
        if (!program.isNull()) writeIni(programFolder.filePath(QStringLiteral("deployment.ini")), program);
        const DeploymentSettings s = DeploymentSettings::load(programFolder.path(), siteFile);
        QCOMPARE(s.defaultAdminPassword(), password);
        QCOMPARE(s.portalAddress(), portal);
        QCOMPARE(s.maxAnswerBytes(), maxAnswer);
    }
};

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestDeploymentSettings)
#include "tst_deployment_settings.moc"
