// zqc-admin commands for demonstrations and manual tests: queue a message,
// add an organisation, bring a new database to schema 1.002.

#include "QueueCommands.h"

#include "app/HtmlToText.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/UpdatePackage.h"
#include "portal/OutgoingQueue.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

namespace {
void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

// Options "--name value" and flags "--name"; one positional CONNECTION.
struct Parsed {
    QString connection;
    QHash<QString, QString> values;
    QStringList flags;
    QString error;
};

Parsed parse(const QStringList& args, const QStringList& valueOptions, const QStringList& flagOptions) {
    Parsed p;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (valueOptions.contains(a)) {
            if (i + 1 >= args.size()) {
                p.error = QStringLiteral("Параметр %1 потребує значення").arg(a);
                return p;
            }
            p.values.insert(a, args[++i]);
        } else if (flagOptions.contains(a)) {
            p.flags << a;
        } else if (a.startsWith(QLatin1String("--")) || !p.connection.isEmpty()) {
            p.error = QStringLiteral("Невідомий параметр: %1").arg(a);
            return p;
        } else {
            p.connection = a;
        }
    }
    if (p.connection.isEmpty()) p.error = QStringLiteral("Не задано базу даних");
    return p;
}

// Database credentials: --db-user / --db-password, else ISC_USER /
// ISC_PASSWORD, else SYSDBA with the deployment's default password.
bool open(FbDatabase& db, const Parsed& p) {
    QString user = p.values.value(QStringLiteral("--db-user"), qEnvironmentVariable("ISC_USER"));
    QString password = p.values.value(QStringLiteral("--db-password"), qEnvironmentVariable("ISC_PASSWORD"));
    if (user.isEmpty()) user = QStringLiteral("SYSDBA");
    if (password.isEmpty()) password = DeploymentSettings::current().defaultAdminPassword();
    db.setDatabaseName(p.connection);
    db.setParams({QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=") + user,
                  QStringLiteral("password=") + password});
    try {
        db.open();
        return true;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося відкрити базу даних %1:\n%2").arg(p.connection, e.text()));
        return false;
    }
}

int schemaMinor(FbDatabase& db) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral("Select Max(DB_VER_LO) MX From ZQC_UP_DB Where DB_APP='ZQC' and DB_VER_HI=1"));
    q.open();
    const int lo = q.next() ? q.asInt(QStringLiteral("MX")) : 0;
    q.close();
    tr.commit();
    return lo;
}

QStringList sqlStatements(const QByteArray& script) {
    QString text = QString::fromUtf8(script);
    static const QRegularExpression comments(QStringLiteral("/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    text.remove(comments);
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString sql = part.trimmed();
        if (!sql.isEmpty()) out << sql;
    }
    return out;
}
} // namespace

QString QueueCommands::usageText() {
    return QStringLiteral(
        "  zqc-admin enqueue БАЗА --kind ВИД [--tin TIN] [--file ФАЙЛ] [--key КЛЮЧ] [--movements]\n"
        "      ставить повідомлення в чергу ZQC_IO_OUT; ВИД: validate (0), submit (1),\n"
        "      messages (2), accdoc (3) або число; TIN порожній - поточне підприємство\n"
        "  zqc-admin add-org БАЗА --tin TIN --name НАЗВА --user КОРИСТУВАЧ --password ПАРОЛЬ [--address "
        "АДРЕСА]\n"
        "      додає підприємство до переліку ZQC_SET_MAIN\n"
        "  zqc-admin queue-status БАЗА [--waiting]\n"
        "      кількість повідомлень черги за станами (--waiting: лише ті, що чекають відправлення)\n"
        "  zqc-admin set-portal АДРЕСА\n"
        "      адреса сервісу порталу для програми (як \"Адреса сервісу\" у налаштуваннях)\n"
        "  zqc-admin apply-package-sql БАЗА\n"
        "      (тимчасово) виконує SQL вбудованого пакета оновлення до версії 1.002\n"
        "  Для цих команд: [--db-user КОРИСТУВАЧ] [--db-password ПАРОЛЬ] (інакше ISC_USER/ISC_PASSWORD,\n"
        "  інакше SYSDBA з паролем з deployment.ini)");
}

int QueueCommands::enqueue(const QStringList& args) {
    const Parsed p =
        parse(args,
              {QStringLiteral("--tin"), QStringLiteral("--kind"), QStringLiteral("--file"),
               QStringLiteral("--key"), QStringLiteral("--db-user"), QStringLiteral("--db-password")},
              {QStringLiteral("--movements")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return 64;
    }
    const std::optional<int> kind = OutgoingQueue::kindFromText(p.values.value(QStringLiteral("--kind")));
    if (!kind) {
        print(stderr,
              QStringLiteral("Невідомий вид повідомлення: %1").arg(p.values.value(QStringLiteral("--kind"))));
        return 64;
    }
    OutgoingQueue::NewMessage m;
    m.kind = *kind;
    m.tin = p.values.value(QStringLiteral("--tin")).trimmed();
    m.requestKey = p.values.value(QStringLiteral("--key"));
    m.movements = p.flags.contains(QStringLiteral("--movements"));
    const bool requestKind = m.kind == OutgoingQueue::Messages || m.kind == OutgoingQueue::AccDoc;
    if (requestKind && m.requestKey.trimmed().isEmpty()) {
        print(stderr, QStringLiteral("Для видів messages і accdoc потрібен --key"));
        return 64;
    }
    if (p.values.contains(QStringLiteral("--file"))) {
        QFile f(p.values.value(QStringLiteral("--file")));
        if (!f.open(QIODevice::ReadOnly)) {
            print(stderr,
                  QStringLiteral("Не вдалося прочитати файл %1: %2").arg(f.fileName(), f.errorString()));
            return 66;
        }
        m.data = f.readAll();
    } else if (!requestKind) {
        print(stderr, QStringLiteral("Для цього виду повідомлення потрібен --file"));
        return 64;
    }
    FbDatabase db;
    if (!open(db, p)) return 1;
    try {
        const int id = OutgoingQueue::enqueue(db, m);
        print(stdout, QStringLiteral("Повідомлення %1 поставлено в чергу").arg(id));
        return 0;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося поставити повідомлення в чергу:\n") + e.text());
        return 1;
    }
}

int QueueCommands::addOrganisation(const QStringList& args) {
    const Parsed p = parse(args,
                           {QStringLiteral("--tin"), QStringLiteral("--name"), QStringLiteral("--user"),
                            QStringLiteral("--password"), QStringLiteral("--address"),
                            QStringLiteral("--db-user"), QStringLiteral("--db-password")},
                           {});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return 64;
    }
    const QString tin = p.values.value(QStringLiteral("--tin")).trimmed();
    if (tin.isEmpty()) {
        print(stderr, QStringLiteral("Код (TIN) повинен бути заповненим"));
        return 64;
    }
    FbDatabase db;
    if (!open(db, p)) return 1;
    FbTransaction tr(db, FbTransaction::ReadWrite);
    Organisation org;
    org.code = tin;
    org.name = p.values.value(QStringLiteral("--name"));
    org.address = p.values.value(QStringLiteral("--address"));
    org.user = p.values.value(QStringLiteral("--user"));
    org.password = p.values.value(QStringLiteral("--password"));
    const OrganisationRegister::Result result = OrganisationRegister(tr).add(org);
    const QString text = HtmlToText(result.message).trimmed();
    if (result.notice == OrganisationRegister::Notice::Error) {
        print(stderr, text);
        return 1;
    }
    print(stdout, text);
    return 0;
}

// TEMPORARY: until the database update run is available to tools, the
// package's SQL files are executed statement by statement (they hold plain
// DDL without "set term") and each step's version is recorded.
int QueueCommands::applyPackageSql(const QStringList& args) {
    const Parsed p = parse(args, {QStringLiteral("--db-user"), QStringLiteral("--db-password")}, {});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return 64;
    }
    FbDatabase db;
    if (!open(db, p)) return 1;
    const UpdatePackage package = UpdatePackage::builtIn();
    const QStringList steps{QStringLiteral("Ver01_01.sql"), QStringLiteral("Ver01_02.sql")};
    try {
        FbTransaction tr(db, FbTransaction::ReadWrite);
        for (int step = schemaMinor(db) + 1; step <= steps.size(); ++step) {
            for (const QString& sql : sqlStatements(package.entry(steps[step - 1]))) {
                tr.start();
                {
                    FbQuery q(tr);
                    q.exec(sql);
                }
                tr.commit();
            }
            tr.start();
            FbQuery q(tr);
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',1,?)"),
                   {step});
            tr.commit();
        }
        print(stdout,
              QStringLiteral("Версія бази даних: 1.%1").arg(schemaMinor(db), 3, 10, QLatin1Char('0')));
        return 0;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Помилка оновлення бази даних:\n") + e.text());
        return 1;
    }
}

int QueueCommands::queueStatus(const QStringList& args) {
    const Parsed p = parse(args, {QStringLiteral("--db-user"), QStringLiteral("--db-password")},
                           {QStringLiteral("--waiting")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return 64;
    }
    FbDatabase db;
    if (!open(db, p)) return 1;
    try {
        FbTransaction tr(db, FbTransaction::ReadOnly);
        tr.start();
        FbQuery q(tr);
        q.prepare(QStringLiteral("Select MO_OUT_STAT ST, Count(*) CN From ZQC_IO_OUT Group By MO_OUT_STAT"));
        q.open();
        QMap<int, int> counts;
        while (q.next())
            counts[q.asInt(QStringLiteral("ST"))] = q.asInt(QStringLiteral("CN"));
        q.close();
        tr.commit();
        if (p.flags.contains(QStringLiteral("--waiting"))) {
            print(stdout, QString::number(counts.value(0) + counts.value(3)));
            return 0;
        }
        const QList<QPair<int, QString>> names{{0, QStringLiteral("очікує")},
                                               {1, QStringLiteral("доставлено")},
                                               {3, QStringLiteral("помилка, повтор")},
                                               {4, QStringLiteral("відмова після 100 спроб")}};
        for (const auto& [state, name] : names)
            print(stdout, QStringLiteral("%1 (%2): %3").arg(state).arg(name).arg(counts.take(state)));
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            print(stdout, QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
        return 0;
    } catch (const FbError& e) {
        print(stderr, e.text());
        return 1;
    }
}

int QueueCommands::setPortal(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) {
        print(stderr, QStringLiteral("Використання: zqc-admin set-portal АДРЕСА"));
        return 64;
    }
    Registry registry;
    registry.writeString(RegistryNames::MainForm, RegistryNames::ServADR, args[0].trimmed());
    const Registry::SyncResult result = registry.sync();
    if (!result) {
        print(stderr, result.error);
        return 1;
    }
    print(stdout, QStringLiteral("Адреса сервісу: %1 (%2)").arg(args[0].trimmed(), registry.fileName()));
    return 0;
}
