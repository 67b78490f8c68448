#include <QtTest>

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/ConnectorDatabase.h"

#include <QRegularExpression>

using SettingKeys::Key;
using Notice = OrganisationRegister::Notice;

// The organisations register on a real connector database at 1.002.
class TestOrganisationRegister : public QObject {
    Q_OBJECT

    std::unique_ptr<FbTestEnv> m_env;
    std::unique_ptr<FbTransaction> m_tr;

    FbDatabase& db() { return m_env->db(); }

    // Rows as another reader sees them: committed data only.
    int rowCount() {
        FbTransaction tr(db());
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("Select Count(*) CN From ZQC_SET_MAIN"));
        q.open();
        q.next();
        return q.asInt(QStringLiteral("CN"));
    }
    QVariantMap row(const QString& code) {
        FbTransaction tr(db());
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("Select * From ZQC_SET_MAIN Where MS_CODE = ?"));
        q.bind(0, code);
        q.open();
        QVariantMap m;
        if (!q.next()) return m;
        for (int i = 0; i < q.columnCount(); ++i)
            m.insert(q.columnName(i), q.value(i));
        return m;
    }
    static Organisation org(const QString& code, const QString& name = QString(),
                            const QString& address = QString(), const QString& user = QString(),
                            const QString& password = QString()) {
        Organisation o;
        o.code = code;
        o.name = name;
        o.address = address;
        o.user = user;
        o.password = password;
        return o;
    }

private slots:
    void init() {
        m_env = connectorDatabase1002();
        m_tr = std::make_unique<FbTransaction>(db(), FbTransaction::ReadWrite);
    }
    void cleanup() {
        m_tr.reset();
        m_env.reset();
    }

    void emptyRegisterGivesNewGuid() {
        OrganisationRegister reg(*m_tr);
        TSystemDescription store;
        QString current = QStringLiteral("untouched");
        QVERIFY(reg.LoadCurrentOrganisation(store, current));
        QCOMPARE(current, QStringLiteral("untouched"));
        const QString guid = SettingKeys::getString(&store, Key::ZQR_MS_GUID);
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(guid)
                    .hasMatch());
        QVERIFY(!store.ItemsByName(SettingKeys::name(Key::ZQR_MS_CODE)));
        QVERIFY(!m_tr->active());
        QVERIFY(reg.list().isEmpty());
    }

    void startsWithFirstTin() {
        OrganisationRegister reg(*m_tr);
        for (const QString& code : {QStringLiteral("333"), QStringLiteral("111"), QStringLiteral("222")})
            QVERIFY(reg.add(org(code, QStringLiteral("Firm ") + code)).changed);
        QVERIFY(reg.save(org(QStringLiteral("111"), QStringLiteral("Перша"), QStringLiteral("Київ"),
                             QStringLiteral("user12chars!"), QStringLiteral("pa'ss")))
                    .changed);

        TSystemDescription store;
        QString current;
        QVERIFY(!reg.LoadCurrentOrganisation(store, current));
        QCOMPARE(current, QStringLiteral("111"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_CODE), QStringLiteral("111"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_NAME), QStringLiteral("Перша"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_ADR), QStringLiteral("Київ"));
        // the 12-character user is stored whole but used as its first 10 characters
        QCOMPARE(row(QStringLiteral("111")).value(QStringLiteral("MS_USER")).toString(),
                 QStringLiteral("user12chars!"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_USER), QStringLiteral("user12char"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_USER_PASS), QStringLiteral("pa'ss"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_GUID),
                 row(QStringLiteral("111")).value(QStringLiteral("MS_GUID")).toString());

        const QList<Organisation> rows = reg.list();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).code, QStringLiteral("111"));
        QCOMPARE(rows.at(1).code, QStringLiteral("222"));
        QCOMPARE(rows.at(2).code, QStringLiteral("333"));
    }

    void addStoresTrimmedValuesAndNewGuid() {
        OrganisationRegister reg(*m_tr);
        const auto result = reg.add(org(QStringLiteral("  12345678 "), QStringLiteral(" ТОВ \"Ромашка\" "),
                                        QStringLiteral("вул. Шевченка, 1"), QStringLiteral("portal"),
                                        QStringLiteral("secret")));
        QVERIFY(result.changed);
        QCOMPARE(result.notice, Notice::Information);
        QCOMPARE(result.message,
                 QStringLiteral("<font size=\"2\">Підприємство з кодом  12345678 внесено до переліку."));
        QVERIFY(!m_tr->active());
        const QVariantMap r = row(QStringLiteral("12345678"));
        QCOMPARE(r.value(QStringLiteral("MS_NAME")).toString(), QStringLiteral("ТОВ \"Ромашка\""));
        QCOMPARE(r.value(QStringLiteral("MS_ADR")).toString(), QStringLiteral("вул. Шевченка, 1"));
        QCOMPARE(r.value(QStringLiteral("MS_USER")).toString(), QStringLiteral("portal"));
        QCOMPARE(r.value(QStringLiteral("MS_USER_PASS")).toString(), QStringLiteral("secret"));
        const QString guid = r.value(QStringLiteral("MS_GUID")).toString();
        QCOMPARE(guid.size(), 36);
        QCOMPARE(guid, guid.toUpper());
        QVERIFY(!guid.contains(QLatin1Char('{')));

        // a second organisation gets a GUID of its own
        QVERIFY(reg.add(org(QStringLiteral("87654321"))).changed);
        QVERIFY(row(QStringLiteral("87654321")).value(QStringLiteral("MS_GUID")).toString() != guid);
    }

    void addExistingChangesNothing() {
        OrganisationRegister reg(*m_tr);
        QVERIFY(reg.add(org(QStringLiteral("111"), QStringLiteral("Old"))).changed);
        const auto result = reg.add(org(QStringLiteral("111"), QStringLiteral("New")));
        QVERIFY(!result.changed);
        QCOMPARE(result.notice, Notice::Information);
        QCOMPARE(result.message,
                 QStringLiteral("<font size=\"2\">Підприємство з кодом 111 вже існує в переліку."));
        QCOMPARE(rowCount(), 1);
        QCOMPARE(row(QStringLiteral("111")).value(QStringLiteral("MS_NAME")).toString(),
                 QStringLiteral("Old"));
        QVERIFY(!m_tr->active());
    }

    void blankTinDoesNothing() {
        OrganisationRegister reg(*m_tr);
        for (const auto& result : {reg.add(org(QStringLiteral("   "), QStringLiteral("x"))),
                                   reg.save(org(QString(), QStringLiteral("x")))}) {
            QVERIFY(!result.changed);
            QCOMPARE(result.notice, Notice::None);
            QVERIFY(result.message.isEmpty());
        }
        QCOMPARE(rowCount(), 0);
    }

    void quotesAreStoredAndFoundExactly() {
        OrganisationRegister reg(*m_tr);
        const QString tin = QStringLiteral("12'34");
        const QString name = QStringLiteral("O'Brien's \"Trade\"; drop table ZQC_SET_MAIN --");
        QVERIFY(reg.add(org(tin, name, QStringLiteral("''"), QStringLiteral("u'"), QStringLiteral("p''w")))
                    .changed);
        const auto found = reg.find(tin);
        QVERIFY(found);
        QCOMPARE(found->code, tin);
        QCOMPARE(found->name, name);
        QCOMPARE(found->address, QStringLiteral("''"));
        QCOMPARE(found->user, QStringLiteral("u'"));
        QCOMPARE(found->password, QStringLiteral("p''w"));
        QVERIFY(!reg.find(QStringLiteral("1234")));

        QCOMPARE(reg.add(org(tin)).message,
                 QStringLiteral("<font size=\"2\">Підприємство з кодом 12'34 вже існує в переліку."));
        QVERIFY(reg.save(org(tin, QStringLiteral("Нова 'назва'"), QStringLiteral("a"))).changed);
        QCOMPARE(reg.find(tin)->name, QStringLiteral("Нова 'назва'"));
        QVERIFY(reg.remove(tin).changed);
        QCOMPARE(rowCount(), 0);
    }

    void saveUpdatesOnlyItsRow() {
        OrganisationRegister reg(*m_tr);
        QVERIFY(reg.add(org(QStringLiteral("111"), QStringLiteral("A"), QStringLiteral("a1"))).changed);
        QVERIFY(reg.add(org(QStringLiteral("222"), QStringLiteral("B"), QStringLiteral("b1"))).changed);
        const QString guid = row(QStringLiteral("111")).value(QStringLiteral("MS_GUID")).toString();
        const auto result = reg.save(org(QStringLiteral("111"), QStringLiteral(" A2 "), QStringLiteral("a2"),
                                         QStringLiteral("usr"), QStringLiteral("pwd")));
        QVERIFY(result.changed);
        QCOMPARE(result.notice, Notice::Information);
        QCOMPARE(result.message, QStringLiteral("<font size=\"2\">Записана інформація по підприємству."));
        QVERIFY(!m_tr->active());
        const QVariantMap a = row(QStringLiteral("111"));
        QCOMPARE(a.value(QStringLiteral("MS_NAME")).toString(), QStringLiteral("A2"));
        QCOMPARE(a.value(QStringLiteral("MS_ADR")).toString(), QStringLiteral("a2"));
        QCOMPARE(a.value(QStringLiteral("MS_USER")).toString(), QStringLiteral("usr"));
        QCOMPARE(a.value(QStringLiteral("MS_USER_PASS")).toString(), QStringLiteral("pwd"));
        QCOMPARE(a.value(QStringLiteral("MS_GUID")).toString(), guid);
        QCOMPARE(row(QStringLiteral("222")).value(QStringLiteral("MS_NAME")).toString(), QStringLiteral("B"));
    }

    void saveOfMissingRowIsNotReportedAsWritten() {
        OrganisationRegister reg(*m_tr);
        const auto result = reg.save(org(QStringLiteral("999"), QStringLiteral("Ghost")));
        QVERIFY(!result.changed);
        QCOMPARE(result.notice, Notice::Error);
        QVERIFY(result.message.startsWith(QStringLiteral(
            "<font size=\"2\">Виникла помилка при запису даних.<br>Детальний опис помилки: ")));
        QCOMPARE(rowCount(), 0);
    }

    void databaseErrorsCarryTheServerText() {
        OrganisationRegister reg(*m_tr);
        // MS_NAME is varchar(200)
        const auto added = reg.add(org(QStringLiteral("111"), QString(201, QLatin1Char('x'))));
        QVERIFY(!added.changed);
        QCOMPARE(added.notice, Notice::Error);
        QVERIFY2(added.message.startsWith(QStringLiteral(
                     "<font size=\"2\">Виникла помилка при запису даних.<br>Детальний опис помилки: ")),
                 qPrintable(added.message));
        QVERIFY2(added.message.contains(QStringLiteral("truncation")), qPrintable(added.message));
        QVERIFY(!m_tr->active());
        QCOMPARE(rowCount(), 0);

        QVERIFY(reg.add(org(QStringLiteral("111"), QStringLiteral("ok"))).changed);
        const auto saved =
            reg.save(org(QStringLiteral("111"), QStringLiteral("ok"), QString(201, QLatin1Char('y'))));
        QCOMPARE(saved.notice, Notice::Error);
        QVERIFY(saved.message.contains(QStringLiteral("truncation")));
        QCOMPARE(row(QStringLiteral("111")).value(QStringLiteral("MS_ADR")).toString(), QString());
        // the register keeps working after an error
        QVERIFY(reg.save(org(QStringLiteral("111"), QStringLiteral("ok2"))).changed);
    }

    void removeDeletesTheRowOnly() {
        OrganisationRegister reg(*m_tr);
        QVERIFY(reg.add(org(QStringLiteral("111"))).changed);
        QVERIFY(reg.add(org(QStringLiteral("222"))).changed);
        TSystemDescription store;
        QString current;
        reg.LoadCurrentOrganisation(store, current);
        const auto result = reg.remove(QStringLiteral("111"));
        QVERIFY(result.changed);
        QCOMPARE(result.notice, Notice::None);
        QVERIFY(!m_tr->active());
        QCOMPARE(rowCount(), 1);
        QVERIFY(!reg.find(QStringLiteral("111")));
        // deleting the current organisation leaves the store as it was
        QCOMPARE(SettingKeys::getString(&store, Key::ZQR_MS_CODE), QStringLiteral("111"));
    }

    void removeErrorCarriesServerText() {
        OrganisationRegister reg(*m_tr);
        db().close(); // every statement now fails
        const auto result = reg.remove(QStringLiteral("111"));
        QVERIFY(!result.changed);
        QCOMPARE(result.notice, Notice::Error);
        QVERIFY(result.message.startsWith(QStringLiteral(
            "<font size=\"2\">Виникла помилка при видаленні даних.<br>Детальний опис помилки: ")));
        QVERIFY(result.message.size() > 90);
        db().open();
    }

    void texts() {
        QCOMPARE(
            OrganisationRegister::deleteQuestion(QStringLiteral("ТОВ <Ромашка>")),
            QStringLiteral(
                "<font size=\"2\">Бажаєте видалити з переліку підприємство <b>ТОВ &lt;Ромашка&gt;</b>?"));
        QCOMPARE(OrganisationRegister::tinValidationError(QStringLiteral("  ")),
                 QStringLiteral(
                     "Код (TIN) доступу до \"Портал трейдера\" на основі ЄДРПОУ підприємства або ДРФО ФОП "
                     "повинен бути заповненим!"));
        QVERIFY(OrganisationRegister::tinValidationError(QStringLiteral("1")).isEmpty());
        QVERIFY(OrganisationRegister::tinValidationError(QStringLiteral("abc")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOrganisationRegister)
#include "tst_organisation_register.moc"
