#include "dbupdate/ScriptExecutor.h"

#include "data/fb/FbClient.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/ScriptParser.h"

#include <QCoreApplication>
#include <firebird/Interface.h>

namespace {

// Pending events run between statements every so many, so that a long
// script does not freeze the window that started it.
constexpr int EventsEvery = 200;

// Runs a statement without parameters and without a result set in one
// round trip (no separate prepare): most of a script's statements.
void executeImmediate(FbTransaction& tr, const QString& sql) {
    FbDatabase& db = tr.database();
    FbClient& client = db.client();
    Firebird::ThrowStatusWrapper status(client.master()->getStatus());
    const QByteArray text = sql.toUtf8();
    try {
        db.attachment()->execute(&status, tr.handle(), 0, text.constData(), 1, nullptr, nullptr, nullptr,
                                 nullptr);
    } catch (const Firebird::FbException& e) {
        char buf[8192] = {};
        client.util()->formatStatus(buf, sizeof buf - 1, e.getStatus());
        const intptr_t* errors = e.getStatus()->getErrors();
        const long code = errors && errors[0] == isc_arg_gds ? long(errors[1]) : 0;
        status.dispose();
        throw FbError(QString::fromUtf8(buf).trimmed(), code);
    }
    status.dispose();
}

// Statements that may return rows go through a prepared query.
bool mayReturnRows(const ScriptStatement& st) {
    const QStringList& w = st.tokens;
    if (w.isEmpty()) return true;
    const QString first = w.first().toUpper();
    if (first == QLatin1String("SELECT") || first == QLatin1String("WITH") ||
        first == QLatin1String("EXECUTE"))
        return true;
    for (const QString& word : w) {
        if (word.compare(QLatin1String("RETURNING"), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void quietRollback(FbTransaction& tr) {
    try {
        tr.rollback();
    } catch (const FbError&) {
    }
}

} // namespace

ScriptExecutor::ScriptExecutor(FbTransaction& transaction)
    : m_tr(transaction), m_query(std::make_unique<FbQuery>(transaction)) {}

ScriptExecutor::~ScriptExecutor() = default;

bool ScriptExecutor::isConnectionLost(const FbError& error) {
    switch (error.iscCode()) {
    case 335544324: // isc_bad_db_handle
    case 335544528: // isc_shutdown
    case 335544648: // isc_conn_lost
    case 335544721: // isc_network_error
    case 335544726: // isc_net_read_err
    case 335544727: // isc_net_write_err
    case 335544741: // isc_lost_db_connection
    case 335544856: // isc_att_shutdown
        return true;
    default:
        return false;
    }
}

void ScriptExecutor::report(const QString& message, int line, int lineCount) {
    if (OnError) OnError(QStringLiteral("FAILED - ") + message, line, lineCount);
}

void ScriptExecutor::ensureTransaction() {
    // Throws the layer's error when the database is not connected (after
    // DROP DATABASE, or a CONNECT that failed).
    if (!m_tr.active()) m_tr.start();
}

void ScriptExecutor::switchDatabase(const ScriptStatement& st, bool create) {
    FbDatabase& db = m_tr.database();
    m_query->close();
    if (m_tr.active()) m_tr.commit();
    db.close();
    QStringList params;
    const QStringList old = db.params();
    for (const QString& p : old) {
        const QString name = p.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (name != QLatin1String("user_name") && name != QLatin1String("password") &&
            name != QLatin1String("sql_role_name") && name != QLatin1String("page_size") &&
            name != QLatin1String("set_db_charset"))
            params.append(p);
    }
    if (!st.user.isEmpty()) params.append(QStringLiteral("user_name=") + st.user);
    if (!st.password.isEmpty()) params.append(QStringLiteral("password=") + st.password);
    if (!st.role.isEmpty()) params.append(QStringLiteral("sql_role_name=") + st.role);
    if (create) {
        // As the server would create it from the statement: its page size,
        // else the server's default; its default character set, else NONE.
        if (st.pageSize > 0) params.append(QStringLiteral("page_size=%1").arg(st.pageSize));
        params.append(QStringLiteral("set_db_charset=") +
                      (st.charset.isEmpty() ? QStringLiteral("NONE") : st.charset));
    }
    db.setDatabaseName(st.argument);
    db.setParams(params);
    if (create)
        db.create();
    else
        db.open();
    m_tr.start();
}

void ScriptExecutor::runStatement(ScriptStatement& st, ScriptParser& parser) {
    st.classify();
    switch (st.kind) {
    case ScriptStatement::Empty:
    case ScriptStatement::ClientSetting:
        return;
    case ScriptStatement::Invalid:
        throw FbError(st.error);
    case ScriptStatement::SetTerm:
        parser.setTerminator(st.argument);
        return;
    case ScriptStatement::Connect:
    case ScriptStatement::CreateDatabase:
        switchDatabase(st, st.kind == ScriptStatement::CreateDatabase);
        return;
    case ScriptStatement::DropDatabase:
        m_query->close();
        m_tr.commit();
        m_tr.database().drop();
        return;
    case ScriptStatement::Commit:
        m_query->close();
        try {
            if (st.retain && m_tr.active())
                m_tr.commitRetaining();
            else
                m_tr.commit();
        } catch (const FbError& e) {
            // A transaction that failed to commit is of no further use.
            if (!isConnectionLost(e)) quietRollback(m_tr);
            throw;
        }
        return;
    case ScriptStatement::Rollback:
        m_query->close();
        m_tr.rollback();
        return;
    case ScriptStatement::Metadata:
    case ScriptStatement::Data:
        break;
    }

    if (m_lastKind != ScriptStatement::Empty && st.kind != m_lastKind && m_tr.active()) {
        // Ends the previous group. Its failure (a unique index over
        // duplicates fails here, for example) is reported, and this
        // statement still runs, in a fresh transaction.
        m_query->close();
        try {
            m_tr.commit();
        } catch (const FbError& e) {
            if (isConnectionLost(e)) throw;
            quietRollback(m_tr);
            report(e.text(), st.firstLine, parser.lineCount());
        }
    }
    m_lastKind = st.kind;
    ensureTransaction();
    if (st.paramNames.isEmpty() && !mayReturnRows(st)) {
        if (OnExecuteSQL) OnExecuteSQL(st, nullptr);
        executeImmediate(m_tr, st.sql);
    } else {
        m_query->prepare(st.sql);
        if (OnExecuteSQL) OnExecuteSQL(st, m_query.get());
        m_query->execute();
        m_query->close();
    }
    ++m_executed;
}

void ScriptExecutor::execute() {
    ScriptParser parser(m_script);
    m_lastKind = ScriptStatement::Empty;
    m_executed = 0;
    ScriptStatement st;
    int count = 0;
    while (parser.next(st)) {
        if (++count % EventsEvery == 0) QCoreApplication::processEvents();
        try {
            runStatement(st, parser);
        } catch (const FbError& e) {
            report(e.text(), st.firstLine, parser.lineCount());
            if (isConnectionLost(e)) {
                m_query->close();
                m_tr.database().close();
                throw;
            }
        }
    }
    try {
        m_query->close();
        m_tr.commit();
    } catch (const FbError& e) {
        report(e.text(), parser.lineCount(), parser.lineCount());
        if (isConnectionLost(e)) {
            m_tr.database().close();
            throw;
        }
        quietRollback(m_tr);
    }
}
