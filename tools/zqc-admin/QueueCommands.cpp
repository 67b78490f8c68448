// zqc-admin commands for demonstrations and manual tests: queue a message,
// add an organisation, bring a new database to schema 1.002.

#include "QueueCommands.h"

#include "AdminCommon.h"

#include "base/HtmlToText.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "base/LogMask.h"
#include "log/LogEntry.h"
#include "portal/DeliveryAttempts.h"
#include "portal/OutgoingQueue.h"
#include "portal/PortalSettingsCheck.h"
#include "portal/QueueView.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

using namespace admin;

// Argument problems all return kUsageError before any connection is made. Only a failure to open
// or write the database returns 1. On success the new queue id is printed on standard output.
int QueueCommands::enqueue(const QStringList& args) {
    const Parsed p =
        parse(args,
              {QStringLiteral("--tin"), QStringLiteral("--kind"), QStringLiteral("--file"),
               QStringLiteral("--key"), QStringLiteral("--db-user"), QStringLiteral("--db-password")},
              {QStringLiteral("--movements")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    // When --kind is absent, value() gives an empty string, and that empty text goes to
    // kindFromText and into the error message unchanged.
    const std::optional<int> kind = OutgoingQueue::kindFromText(p.values.value(QStringLiteral("--kind")));
    if (!kind) {
        print(stderr,
              QStringLiteral("Невідомий вид повідомлення: %1").arg(p.values.value(QStringLiteral("--kind"))));
        return kUsageError;
    }
    OutgoingQueue::NewMessage m;
    m.kind = *kind;
    m.tin = p.values.value(QStringLiteral("--tin")).trimmed();
    m.requestKey = p.values.value(QStringLiteral("--key"));
    m.movements = p.flags.contains(QStringLiteral("--movements"));
    // Messages and AccDoc are the request kinds. They need a non-blank --key but may omit --file,
    // while every other kind needs --file. The key is only trimmed for this test; the untrimmed
    // text is what gets stored in m.requestKey.
    const bool requestKind = m.kind == OutgoingQueue::Messages || m.kind == OutgoingQueue::AccDoc;
    if (requestKind && m.requestKey.trimmed().isEmpty()) {
        print(stderr, QStringLiteral("Для видів messages і accdoc потрібен --key"));
        return kUsageError;
    }
    // The file is read whole, as raw bytes. A request kind given --file still gets that content in
    // m.data. An unreadable file returns 66, which is distinct from kUsageError.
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
        return kUsageError;
    }
    FbDatabase db;
    // The login options are named explicitly here because this command also has its own
    // --key/--file options. When open fails the command returns 1 without printing anything
    // itself.
    if (!open(db, p.connection(), p, QStringLiteral("--db-user"), QStringLiteral("--db-password"))) return 1;
    try {
        // An FbError from enqueue becomes exit code 1, with the database's text printed below a
        // header line.
        const int id = OutgoingQueue::enqueue(db, m);
        print(stdout, QStringLiteral("Повідомлення %1 поставлено в чергу").arg(id));
        return 0;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося поставити повідомлення в чергу:\n") + e.text());
        return 1;
    }
}

// Only the TIN is checked here. Name, address and user may be empty strings, and
// OrganisationRegister decides whether the record is acceptable.
int QueueCommands::addOrganisation(const QStringList& args) {
    const Parsed p = parse(args,
                           {QStringLiteral("--tin"), QStringLiteral("--name"), QStringLiteral("--user"),
                            QStringLiteral("--password"), QStringLiteral("--address"),
                            QStringLiteral("--db-user"), QStringLiteral("--db-password")},
                           {});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    const QString tin = p.values.value(QStringLiteral("--tin")).trimmed();
    if (tin.isEmpty()) {
        print(stderr, QStringLiteral("Код (TIN) повинен бути заповненим"));
        return kUsageError;
    }
    FbDatabase db;
    if (!open(db, p.connection(), p, QStringLiteral("--db-user"), QStringLiteral("--db-password"))) return 1;
    // The register works through this read-write transaction on the database that was just opened.
    FbTransaction tr(db, FbTransaction::ReadWrite);
    Organisation org;
    org.code = tin;
    org.name = p.values.value(QStringLiteral("--name"));
    org.address = p.values.value(QStringLiteral("--address"));
    org.user = p.values.value(QStringLiteral("--user"));
    // The portal password: --password (seen by everyone in the process list
    // and kept in the shell's history), else the environment, else asked for
    // on the terminal without echo.
    if (p.values.contains(QStringLiteral("--password")))
        org.password = p.values.value(QStringLiteral("--password"));
    else if (qEnvironmentVariableIsSet("ZQC_PORTAL_PASSWORD"))
        org.password = qEnvironmentVariable("ZQC_PORTAL_PASSWORD");
    else
        org.password = readHidden(QStringLiteral("Пароль порталу трейдера для %1 (%2): ").arg(tin, org.user));
    // The result message is HTML and is turned into plain text for the terminal. Only
    // Notice::Error counts as failure: any other notice is printed on standard output and the
    // command returns 0.
    const OrganisationRegister::Result result = OrganisationRegister(tr).add(org);
    const QString text = HtmlToText(result.message).trimmed();
    if (result.notice == OrganisationRegister::Notice::Error) {
        print(stderr, text);
        return 1;
    }
    print(stdout, text);
    return 0;
}

namespace {
// Names of scripts' JSON: stable, in English, whatever the interface says.
QString stateKey(int state) {
    // Only states 0, 1, 3 and 4 have names. A state such as 2 becomes "other", and the JSON still
    // carries the raw number beside it, so the value is not lost.
    switch (state) {
    case 0:
        return QStringLiteral("waiting");
    case 1:
        return QStringLiteral("delivered");
    case 3:
        return QStringLiteral("failed");
    case 4:
        return QStringLiteral("refused");
    default:
        return QStringLiteral("other");
    }
}

// Kinds outside the four listed become "other"; messageJson also emits the numeric kind.
QString kindKey(int kind) {
    switch (kind) {
    case OutgoingQueue::Validate:
        return QStringLiteral("validate");
    case OutgoingQueue::Submit:
        return QStringLiteral("submit");
    case OutgoingQueue::Messages:
        return QStringLiteral("messages");
    case OutgoingQueue::AccDoc:
        return QStringLiteral("accdoc");
    default:
        return QStringLiteral("other");
    }
}

// ISO 8601 with the zone: the queue's own times are wall times of the
// database server, taken in this computer's zone (the offset they had
// then, summer time included); the attempts' times are UTC ("Z").
QJsonValue timeValue(const QDateTime& time) {
    // An invalid time becomes JSON null rather than an empty string.
    if (!time.isValid()) return QJsonValue();
    QDateTime t = time;
    // A time that is not UTC keeps its date and clock time but is reinterpreted as this computer's
    // local time, dropping whatever spec it had. UTC times pass through unchanged.
    if (t.timeSpec() != Qt::UTC) t = QDateTime(time.date(), time.time(), Qt::LocalTime);
    // Converting to a fixed offset equal to the time's own offset makes toString(Qt::ISODate)
    // write that offset explicitly; a local time at +02:00 prints as "...T10:00:00+02:00".
    return QJsonValue(t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate));
}

// A non-positive httpStatus means no HTTP status was recorded, and it is written as null rather
// than 0.
QJsonObject attemptJson(const DeliveryAttempts::Attempt& a) {
    return QJsonObject{
        {QStringLiteral("time"), timeValue(a.time)},
        {QStringLiteral("outcome"), DeliveryAttempts::outcomeName(a.outcome)},
        {QStringLiteral("http_status"), a.httpStatus > 0 ? QJsonValue(a.httpStatus) : QJsonValue()},
        {QStringLiteral("text"), a.text}};
}

// An empty TIN becomes null. "delivered" is filled only for state 1 and is null in every other
// state, even if the row carries a time.
QJsonObject messageJson(const QueueView::Row& r) {
    return QJsonObject{{QStringLiteral("id"), r.id},
                       {QStringLiteral("kind"), r.kind},
                       {QStringLiteral("kind_name"), kindKey(r.kind)},
                       {QStringLiteral("tin"), r.tin.isEmpty() ? QJsonValue() : QJsonValue(r.tin)},
                       {QStringLiteral("created"), timeValue(r.created)},
                       {QStringLiteral("attempts"), r.attempts},
                       {QStringLiteral("state"), r.state},
                       {QStringLiteral("state_name"), stateKey(r.state)},
                       {QStringLiteral("delivered"), r.state == 1 ? timeValue(r.delivered) : QJsonValue()}};
}

// The attempt in a line of the terminal: the portal's text on the same line, escaped.
QString attemptLine(const DeliveryAttempts::Attempt& a) {
    // Attempt times are converted to local time here, whereas the JSON form keeps them in UTC. The
    // fields are separated by tabs so the line can be split by scripts.
    return a.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\t') +
           DeliveryAttempts::outcomeText(a.outcome, a.httpStatus) + QLatin1Char('\t') +
           LogText::outside(a.text);
}

// Printed by show, in place of the attempt list, when DeliveryAttempts reports that attempts are
// not stored.
const QString kAttemptsNotKept = QStringLiteral(
    "Невдалі спроби доставки не записуються: база даних старіша за 1.003 (zqc-admin update-db)");

void printJson(const QJsonObject& object) {
    // trimmed() removes the newline that toJson adds after the closing brace.
    print(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

// queueRequeue skips each of these options together with the value that follows it, so a user name
// or password is never taken for the database or an id.
const QStringList kLoginOptions{QStringLiteral("--db-user"), QStringLiteral("--db-password"),
                                QStringLiteral("--user"), QStringLiteral("--password")};

// The database login: --db-user/--db-password, or --user/--password.
bool openQueueDatabase(FbDatabase& db, const Parsed& p) {
    // Unlike enqueue and addOrganisation, this uses open's own choice of login options, which the
    // comment above names.
    return open(db, p.connection(), p);
}

// Filters are --state, --tin and --after (an id to continue from), with --limit as the page size.
int queueList(const QStringList& args) {
    const Parsed p = parse(args,
                           QStringList{QStringLiteral("--state"), QStringLiteral("--limit"),
                                       QStringLiteral("--after"), QStringLiteral("--tin")},
                           {QStringLiteral("--json")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    QList<int> states;
    bool ok = true;
    // A single --state gives a one-element filter list; without it the list stays empty.
    if (p.values.contains(QStringLiteral("--state"))) states << p.values.value(QStringLiteral("--state")).toInt(&ok);
    int limit = 100;
    // Each later conversion runs only while ok is still true, so the first non-number stops the
    // checks and is reported.
    if (ok && p.values.contains(QStringLiteral("--limit"))) limit = p.values.value(QStringLiteral("--limit")).toInt(&ok);
    int after = 0;
    if (ok && p.values.contains(QStringLiteral("--after"))) after = p.values.value(QStringLiteral("--after")).toInt(&ok);
    // --limit must be positive (its default is 100); --state and --after may be any integer,
    // including a negative one.
    if (!ok || limit <= 0) {
        print(stderr, QStringLiteral("--state, --limit і --after потребують цілого числа (--limit більше 0)"));
        return kUsageError;
    }
    FbDatabase db;
    if (!openQueueDatabase(db, p)) return 1;
    try {
        const QList<QueueView::Row> rows =
            QueueView::page(db, states, after, limit, p.values.value(QStringLiteral("--tin")).trimmed());
        if (p.flags.contains(QStringLiteral("--json"))) {
            // The latest attempts for the whole page are fetched in one call. Rows with no
            // recorded attempt get null in all three last_* fields.
            QList<int> ids;
            for (const QueueView::Row& r : rows)
                ids << r.id;
            const QHash<int, DeliveryAttempts::Attempt> latest = DeliveryAttempts::latest(db, ids);
            QJsonArray messages;
            for (const QueueView::Row& r : rows) {
                QJsonObject m = messageJson(r);
                const auto a = latest.constFind(r.id);
                const bool has = a != latest.cend();
                m.insert(QStringLiteral("last_attempt"), has ? timeValue(a->time) : QJsonValue());
                m.insert(QStringLiteral("last_outcome"),
                         has ? QJsonValue(DeliveryAttempts::outcomeName(a->outcome)) : QJsonValue());
                m.insert(QStringLiteral("last_error"), has ? QJsonValue(a->text) : QJsonValue());
                messages.append(m);
            }
            // A full page may have more after it: --after next_after.
            printJson({{QStringLiteral("messages"), messages},
                       {QStringLiteral("next_after"),
                        rows.size() == limit ? QJsonValue(rows.last().id) : QJsonValue()}});
            return 0;
        }
        // The text form prints created without a zone, unlike the JSON form.
        print(stdout, QStringLiteral("ID\tвид\tTIN\tстворено\tспроб\tстан"));
        for (const QueueView::Row& r : rows)
            print(stdout, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6 (%7)")
                              .arg(r.id)
                              .arg(QueueView::kindName(r.kind), r.tin.isEmpty() ? QStringLiteral("-") : r.tin,
                                   r.created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                              .arg(r.attempts)
                              .arg(r.state)
                              .arg(QueueView::stateName(r.state)));
        return 0;
    } catch (const FbError& e) {
        print(stderr, e.text());
        return 1;
    }
}

int queueShow(const QStringList& args) {
    // "show ID" alone: the database is the settings' one.
    setSettingsDatabaseBelow(2);
    // The message id is the second positional argument. If it is missing, value(1) gives an empty
    // string, toInt fails and the command returns a usage error.
    const Parsed p = parse(args, {}, {QStringLiteral("--json")}, 2);
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    bool ok = false;
    const int id = p.positional.value(1).toInt(&ok);
    if (!ok) {
        print(stderr, QStringLiteral("Невірний ID повідомлення: %1").arg(p.positional.value(1)));
        return kUsageError;
    }
    FbDatabase db;
    if (!openQueueDatabase(db, p)) return 1;
    try {
        const std::optional<QueueView::Row> row = QueueView::message(db, id);
        if (!row) {
            // A missing message returns kFailed rather than 1, so a script can tell "not in the
            // queue" apart from a database error.
            print(stderr, QStringLiteral("Повідомлення %1 немає в черзі").arg(id));
            return kFailed;
        }
        // In JSON, failed_attempts is null when attempts are not stored and an empty array when
        // they are stored but none were recorded.
        const bool kept = DeliveryAttempts::available(db);
        const QList<DeliveryAttempts::Attempt> attempts = DeliveryAttempts::ofMessage(db, id);
        if (p.flags.contains(QStringLiteral("--json"))) {
            QJsonObject m = messageJson(*row);
            QJsonArray list;
            for (const DeliveryAttempts::Attempt& a : attempts)
                list.append(attemptJson(a));
            m.insert(QStringLiteral("failed_attempts"), kept ? QJsonValue(list) : QJsonValue());
            printJson(m);
            return 0;
        }
        const QueueView::Row& r = *row;
        // The ", доставлено" suffix appears only for state 1 with a valid delivery time; otherwise
        // %8 is filled with an empty string.
        print(stdout, QStringLiteral("Повідомлення %1: %2, TIN %3, створено %4, спроб %5, стан %6 (%7)%8")
                          .arg(r.id)
                          .arg(QueueView::kindName(r.kind), r.tin.isEmpty() ? QStringLiteral("-") : r.tin,
                               r.created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                          .arg(r.attempts)
                          .arg(r.state)
                          .arg(QueueView::stateName(r.state),
                               r.state == 1 && r.delivered.isValid()
                                   ? QStringLiteral(", доставлено ") +
                                         r.delivered.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                   : QString()));
        // Without stored attempts, the list and its header are skipped and the command still
        // returns 0.
        if (!kept) {
            print(stdout, kAttemptsNotKept);
            return 0;
        }
        print(stdout, attempts.isEmpty() ? QStringLiteral("Невдалих спроб доставки не записано")
                                         : QStringLiteral("Невдалі спроби доставки (найновіші першими):"));
        for (const DeliveryAttempts::Attempt& a : attempts)
            print(stdout, attemptLine(a));
        return 0;
    } catch (const FbError& e) {
        print(stderr, e.text());
        return 1;
    }
}

// Two passes are made. The first decides whether every plain argument before "--" is a number. The
// second builds the argument list for parse and collects ids. For "db.fdb 12 15", db.fdb is not a
// number, so it becomes the database and 12 and 15 become ids. For "12 15", both are ids. For "12
// db", 12 is taken as the database and "db" fails as an id.
int queueRequeue(const QStringList& given) {
    // The first plain argument is the database, the others are message ids;
    // when every plain argument is a number, they are all ids and the
    // database is the settings' one.
    QStringList args;
    QList<int> ids;
    bool onlyNumbers = true;
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString& a = given[i];
        // The option's value is skipped as well, so it does not count as a plain argument.
        if (kLoginOptions.contains(a)) {
            ++i;
        } else if (a == QLatin1String("--")) {
            // The first pass stops at "--" and does not look at the arguments after it.
            break;
        } else if (!a.startsWith(QLatin1String("--"))) {
            bool number = false;
            a.toInt(&number);
            onlyNumbers = onlyNumbers && number;
        }
    }
    // When every plain argument is a number, no database is expected, so every plain argument
    // becomes an id.
    bool haveDatabase = onlyNumbers;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString& a = given[i];
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && kLoginOptions.contains(a)) {
            args << a;
            // A login option at the very end is passed on without a value, and parse reports it.
            if (i + 1 < given.size()) args << given[++i];
        } else if ((!optionsEnded && a.startsWith(QLatin1String("--"))) || !haveDatabase) {
            // Only a plain argument, or any argument after "--", counts as the database. Another
            // "--" option leaves haveDatabase false, so the next plain argument can still be
            // taken.
            haveDatabase = haveDatabase || optionsEnded || !a.startsWith(QLatin1String("--"));
            // A database argument after "--" is passed on behind a single "--" so that parse reads
            // it literally.
            if (optionsEnded && !args.contains(QStringLiteral("--"))) args << QStringLiteral("--");
            args << a;
        } else {
            bool ok = false;
            const int id = a.toInt(&ok);
            if (!ok) {
                print(stderr, QStringLiteral("Невірний ID повідомлення: %1").arg(a));
                return kUsageError;
            }
            ids << id;
        }
    }
    // Only login options, the database and --refused reach parse; the ids are kept apart.
    const Parsed p = parse(args, {}, {QStringLiteral("--refused")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    const bool refused = p.flags.contains(QStringLiteral("--refused"));
    // Exactly one of the two is required: giving ids together with --refused, or neither, is a
    // usage error.
    if (refused == !ids.isEmpty()) {
        print(stderr, QStringLiteral("Задайте ID повідомлень або --refused"));
        return kUsageError;
    }
    FbDatabase db;
    if (!openQueueDatabase(db, p)) return 1;
    try {
        const int changed = refused ? QueueView::requeueRefused(db) : QueueView::requeue(db, ids);
        print(stdout, QStringLiteral("Повернуто до відправлення: %1").arg(changed));
        // Ids whose messages were not changed are reported only as a count, computed as the number
        // of ids given minus the number changed.
        if (!refused && changed < ids.size())
            print(stdout, QStringLiteral("Інші повідомлення не мають стану 3 або 4 чи не існують: %1")
                              .arg(ids.size() - changed));
        return 0;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося повернути повідомлення до відправлення:\n") + e.text());
        return 1;
    }
}
} // namespace

// The subcommand name is removed with mid(1) before dispatch. With no arguments, value(0) is empty
// and falls through to the usage text.
int QueueCommands::queue(const QStringList& args) {
    const QString sub = args.value(0);
    if (sub == QLatin1String("list")) return queueList(args.mid(1));
    if (sub == QLatin1String("show")) return queueShow(args.mid(1));
    if (sub == QLatin1String("requeue")) return queueRequeue(args.mid(1));
    print(stderr, QStringLiteral("Використання: zqc-admin queue list|show|requeue БАЗА ..."));
    return kUsageError;
}

int QueueCommands::queueStatus(const QStringList& args) {
    const Parsed p =
        parse(args, {QStringLiteral("--tin")},
              {QStringLiteral("--waiting"), QStringLiteral("--json"), QStringLiteral("--by-tin")});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    const QString tin = p.values.value(QStringLiteral("--tin")).trimmed();
    // --by-tin is the JSON with the counts of each TIN beside the totals.
    const bool byTin = p.flags.contains(QStringLiteral("--by-tin"));
    // --by-tin implies JSON. In JSON mode --waiting is ignored, because the "waiting" field
    // already carries that number.
    const bool json = byTin || p.flags.contains(QStringLiteral("--json"));
    FbDatabase db;
    if (!openQueueDatabase(db, p)) return 1;
    try {
        const QueueView::Counts view = QueueView::counts(db, tin);
        // This copy is consumed by take() in the text form, so view.byState stays intact for the
        // JSON form.
        QMap<int, int> counts = view.byState;
        if (p.flags.contains(QStringLiteral("--waiting")) && !json) {
            print(stdout, QString::number(view.waiting()));
            return 0;
        }
        if (json) {
            // States 0, 1, 3 and 4 are always present, with 0 when missing, and QMap keeps them in
            // ascending order. The total sums every state, including unnamed ones: byState {1:5,
            // 2:1} gives entries 0:0, 1:5, 2:1, 3:0 and 4:0, with a total of 6.
            auto statesJson = [](const QueueView::Counts& c, int& total) {
                QJsonArray states;
                QMap<int, int> all = c.byState;
                for (int state : {0, 1, 3, 4})
                    all.insert(state, all.value(state));
                total = 0;
                for (auto it = all.cbegin(); it != all.cend(); ++it) {
                    states.append(QJsonObject{{QStringLiteral("state"), it.key()},
                                              {QStringLiteral("name"), stateKey(it.key())},
                                              {QStringLiteral("count"), it.value()}});
                    total += it.value();
                }
                return states;
            };
            int total = 0;
            const QJsonArray states = statesJson(view, total);
            // A negative oldestAgeSeconds means no message is waiting, and both oldest_* fields
            // are then null.
            QJsonObject out{{QStringLiteral("states"), states},
                            {QStringLiteral("total"), total},
                            {QStringLiteral("waiting"), view.waiting()},
                            {QStringLiteral("refused"), view.refused()},
                            {QStringLiteral("oldest_waiting"), timeValue(view.oldestWaiting)},
                            {QStringLiteral("oldest_waiting_age_seconds"),
                             view.oldestAgeSeconds < 0 ? QJsonValue() : QJsonValue(view.oldestAgeSeconds)}};
            if (!tin.isEmpty()) out.insert(QStringLiteral("tin"), tin);
            if (byTin) {
                QJsonArray groups;
                // The counts for all TINs are fetched and then filtered here by --tin. Messages
                // with an empty TIN form a group whose "tin" is null.
                const QMap<QString, QueueView::Counts> all = QueueView::stateCountsByTin(db);
                for (auto it = all.cbegin(); it != all.cend(); ++it) {
                    if (!tin.isEmpty() && it.key() != tin) continue;
                    int groupTotal = 0;
                    const QJsonArray groupStates = statesJson(it.value(), groupTotal);
                    groups.append(QJsonObject{
                        {QStringLiteral("tin"), it.key().isEmpty() ? QJsonValue() : QJsonValue(it.key())},
                        {QStringLiteral("states"), groupStates},
                        {QStringLiteral("total"), groupTotal},
                        {QStringLiteral("waiting"), it.value().waiting()},
                        {QStringLiteral("refused"), it.value().refused()}});
                }
                out.insert(QStringLiteral("by_tin"), groups);
            }
            printJson(out);
            return 0;
        }
        if (!tin.isEmpty()) print(stdout, QStringLiteral("TIN %1").arg(tin));
        const QList<QPair<int, QString>> names{{0, QStringLiteral("очікує")},
                                               {1, QStringLiteral("доставлено")},
                                               {3, QStringLiteral("помилка, повтор")},
                                               {4, QStringLiteral("відмова після 100 спроб")}};
        for (const auto& [state, name] : names)
            print(stdout, QStringLiteral("%1 (%2): %3").arg(state).arg(name).arg(counts.take(state)));
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            print(stdout, QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
        print(stdout, QStringLiteral("Найстаріше в очікуванні: %1")
                          .arg(view.oldestAgeSeconds < 0
                                   ? QStringLiteral("немає")
                                   : QueueView::ageText(view.oldestAgeSeconds) + QStringLiteral(" (") +
                                         view.oldestWaiting.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                         QLatin1Char(')')));
        return 0;
    } catch (const FbError& e) {
        print(stderr, e.text());
        return 1;
    }
}

int QueueCommands::setDbLogin(const QStringList& args) {
    const Parsed p = parse(args, {}, {}, 1);
    // A password on the command line is refused before anything else is checked, including parse
    // errors.
    if (p.hasDbPassword) {
        print(stderr, QStringLiteral("Пароль бази даних не береться з командного рядка: ISC_PASSWORD або "
                                     "запит без відлуння"));
        return kUsageError;
    }
    if (p.positional.isEmpty() || p.positional.first().trimmed().isEmpty()) {
        print(stderr, QStringLiteral("Не задано користувача бази даних"));
        return kUsageError;
    }
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    const QString user = p.positional.first().trimmed();
    // Only ISC_PASSWORD or the hidden prompt supply the password, and an empty answer from both is
    // rejected.
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    if (password.isEmpty()) password = readHidden(QStringLiteral("Пароль користувача бази даних %1: ").arg(user));
    if (password.isEmpty()) {
        print(stderr, QStringLiteral("Пароль не задано: ISC_PASSWORD або запит у терміналі"));
        return kUsageError;
    }
    Registry registry;
    RegistrySettings::writeDatabaseLogin(registry, {user, password});
    const Registry::SyncResult result = registry.sync();
    if (!result) {
        print(stderr, result.error);
        return 1;
    }
    // The password is stored only in its protected form; without the
    // per-user key nothing would be stored and the factory password used.
    if (RegistrySettings::readDatabaseLogin(registry).password != password) {
        print(stderr, QStringLiteral("Пароль не збережено: захищене сховище паролів користувача недоступне"));
        return 1;
    }
    print(stdout, QStringLiteral("Користувач бази даних: %1, пароль збережено захищеним (%2)")
                      .arg(user, registry.fileName()));
    return 0;
}

int QueueCommands::setPortal(const QStringList& given) {
    // A leading "--" lets the address start with '-'. Without it, an argument starting with '-' is
    // rejected: "-- -x" passes this test, while "-x" gets the usage text.
    const QStringList args = given.value(0) == QLatin1String("--") ? given.mid(1) : given;
    if (args.size() != 1 || (given.value(0) != QLatin1String("--") && args[0].startsWith(QLatin1Char('-')))) {
        print(stderr, QStringLiteral("Використання: zqc-admin set-portal АДРЕСА"));
        return kUsageError;
    }
    // Blank: the deployment's default address, as in the settings page.
    if (const QString problem = args[0].trimmed().isEmpty() ? QString() : PortalSettingsCheck::addressProblem(args[0]);
        !problem.isEmpty()) {
        print(stderr, problem);
        return kUsageError;
    }
    // The settings file is no place for a password, and the address is
    // shown in logs and errors: the portal's login belongs to the
    // organisation (add-org).
    if (LogMask::address(args[0].trimmed()) != args[0].trimmed()) {
        print(stderr, QStringLiteral(
                          "Адреса з ім'ям користувача або паролем (%1) не приймається: вони зберігалися б\n"
                          "у файлі налаштувань відкритим текстом. Вкажіть адресу без них; вхід до порталу\n"
                          "задається для підприємства (zqc-admin add-org).")
                          .arg(LogMask::address(args[0].trimmed())));
        return kUsageError;
    }
    Registry registry;
    // Notices that Registry has collected are printed on standard error before the address is
    // written.
    for (const QString& notice : Registry::takeNotices())
        print(stderr, notice);
    // The trimmed address is stored, and that trimmed value is also the one shown in the
    // confirmation.
    registry.writeString(RegistryNames::MainForm, RegistryNames::ServADR, args[0].trimmed());
    const Registry::SyncResult result = registry.sync();
    if (!result) {
        print(stderr, result.error);
        return 1;
    }
    print(stdout, QStringLiteral("Адреса сервісу: %1 (%2)").arg(args[0].trimmed(), registry.fileName()));
    return 0;
}
