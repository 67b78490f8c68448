// zqc-admin commands for demonstrations and manual tests: queue a message,
// add an organisation, bring a new database to schema 1.002.

#include "QueueCommands.h"

#include "AdminCommon.h"

#include "app/HtmlToText.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "portal/OutgoingQueue.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

using namespace admin;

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
    if (!open(db, p.connection(), p, QStringLiteral("--db-user"), QStringLiteral("--db-password"))) return 1;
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
    if (!open(db, p.connection(), p, QStringLiteral("--db-user"), QStringLiteral("--db-password"))) return 1;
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

int QueueCommands::queueStatus(const QStringList& args) {
    const Parsed p = parse(args, {QStringLiteral("--db-user"), QStringLiteral("--db-password")},
                           {QStringLiteral("--waiting")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return 64;
    }
    FbDatabase db;
    if (!open(db, p.connection(), p, QStringLiteral("--db-user"), QStringLiteral("--db-password"))) return 1;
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
