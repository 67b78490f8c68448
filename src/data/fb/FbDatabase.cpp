/*
 * Runs the life of a connection. attach() builds a parameter block from the "name=value" list and
 * opens or creates the database through the client library loaded for m_libraryName. close() and
 * drop() first tell each registered transaction, then detach. adopt() takes over an attachment
 * opened by another object. The destructor closes and then tells the remaining transactions that
 * the database is gone.
 */
#include "data/fb/FbDatabase.h"

#include "base/FatalSignal.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbTransaction.h"

#include <utility>

namespace {
// Value of "name=value" in the parameter list (name case-insensitive).
QString paramValue(const QStringList& params, QLatin1StringView name) {
    // The first entry whose trimmed name matches wins. Entries with no '=' or an empty name are
    // skipped, and the value comes back untrimmed: " user_name = SYSDBA" gives " SYSDBA".
    for (const QString& p : params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0 && p.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) return p.mid(eq + 1);
    }
    return QString();
}
} // namespace

FbDatabase::~FbDatabase() {
    close();
    // Objects that still refer to this database must not touch it any more.
    const auto transactions = m_transactions;
    // The loop runs over a copy, so a transaction that leaves m_transactions during the call does
    // not disturb the iteration.
    for (FbTransaction* t : transactions)
        t->databaseDestroyed();
}

QString FbDatabase::userName() const {
    QString user = paramValue(m_params, QLatin1StringView("user_name"));
    // "user" is used only when "user_name" is absent or has an empty value.
    if (user.isEmpty()) user = paramValue(m_params, QLatin1StringView("user"));
    return user.trimmed();
}

Firebird::IAttachment* FbDatabase::requireAttachment() const {
    if (!m_attachment) throw FbError(QStringLiteral("База даних не підключена"));
    return m_attachment;
}

void FbDatabase::open() {
    // Unlike create(), opening an already connected database is not an error.
    if (!m_attachment) attach(false);
}

void FbDatabase::create() {
    if (m_attachment) throw FbError(QStringLiteral("База даних уже підключена"));
    attach(true);
}

void FbDatabase::attach(bool create) {
    if (m_databaseName.trimmed().isEmpty()) throw FbError(QStringLiteral("Не задано ім'я бази даних"));
    // The database a fault of the engine would be told with from now on.
    FatalSignal::setDatabase(m_databaseName);
    // Loaded once per trimmed path and shared. A library that cannot be loaded throws FbError
    // before anything is attached.
    m_client = FbClient::load(m_libraryName);
    FbClient& c = *m_client;
    QString password = paramValue(m_params, QLatin1StringView("password"));
    const QString role = paramValue(m_params, QLatin1StringView("sql_role_name")).trimmed();
    const QByteArray name = m_databaseName.trimmed().toUtf8();
    m_attachment = fbcall::run(c, [&](Firebird::ThrowStatusWrapper* st) {
        Firebird::IXpbBuilder* dpb = c.util()->getXpbBuilder(st, Firebird::IXpbBuilder::DPB, nullptr, 0);
        Firebird::IProvider* prov = c.provider();
        // Disposes the builder and releases the provider reference even when an insert or the
        // attach throws. fbcall::run then turns the exception into FbError.
        struct Cleanup {
            Firebird::IXpbBuilder* dpb;
            Firebird::IProvider* prov;
            ~Cleanup() {
                dpb->dispose();
                prov->release();
            }
        } cleanup{dpb, prov};
        // The layer decodes every text as UTF-8, so the connection charset is fixed.
        dpb->insertString(st, isc_dpb_lc_ctype, "UTF8");
        const QString user = userName();
        // An empty user, password or role is left out of the block rather than sent empty.
        if (!user.isEmpty()) dpb->insertString(st, isc_dpb_user_name, user.toUtf8().constData());
        if (!password.isEmpty()) dpb->insertString(st, isc_dpb_password, password.toUtf8().constData());
        if (!role.isEmpty()) dpb->insertString(st, isc_dpb_sql_role_name, role.toUtf8().constData());
        // For creation, "page_size=abc", "page_size=0" or no entry gives 8192, while
        // "page_size=16384" gives 16384. A missing set_db_charset gives UTF8.
        if (create) {
            dpb->insertInt(st, isc_dpb_sql_dialect, 1);
            const QString charset = paramValue(m_params, QLatin1StringView("set_db_charset")).trimmed();
            dpb->insertString(st, isc_dpb_set_db_charset,
                              charset.isEmpty() ? "UTF8" : charset.toUtf8().constData());
            bool sizeOk = false;
            const int pageSize = paramValue(m_params, QLatin1StringView("page_size")).trimmed().toInt(&sizeOk);
            dpb->insertInt(st, isc_dpb_page_size, sizeOk && pageSize > 0 ? pageSize : 8192);
            return prov->createDatabase(st, name.constData(), dpb->getBufferLength(st), dpb->getBuffer(st));
        }
        return prov->attachDatabase(st, name.constData(), dpb->getBufferLength(st), dpb->getBuffer(st));
    });
    // The local copy of the password is overwritten once the block has been sent; m_params still
    // holds it.
    password.fill(QLatin1Char(' '));
}

void FbDatabase::adopt(FbDatabase& other) {
    if (&other == this) return;
    // Only the client and the attachment are moved. The name, library and parameters are copied,
    // so `other` keeps them but is no longer connected.
    if (m_attachment) throw FbError(QStringLiteral("База даних уже підключена"));
    if (!other.m_transactions.empty())
        throw FbError(QStringLiteral("З'єднання з базою даних ще використовується"));
    m_libraryName = other.m_libraryName;
    m_databaseName = other.m_databaseName;
    m_params = other.m_params;
    m_client = std::move(other.m_client);
    m_attachment = std::exchange(other.m_attachment, nullptr);
}

void FbDatabase::close() {
    if (!m_attachment) return;
    const auto transactions = m_transactions;
    for (FbTransaction* t : transactions)
        t->connectionClosing();
    Firebird::IAttachment* att = m_attachment;
    // Cleared before detaching, so the object counts as closed even when detach() throws. On
    // failure, release() drops the local reference.
    m_attachment = nullptr;
    try {
        fbcall::run(*m_client, [&](Firebird::ThrowStatusWrapper* st) { att->detach(st); });
    } catch (const FbError&) {
        // The connection is gone either way (e.g. the server went down).
        att->release();
    }
}

// A database that was never opened reports false without a round trip.
bool FbDatabase::ping() {
    if (!m_attachment) return false;
    try {
        fbcall::run(*m_client, [&](Firebird::ThrowStatusWrapper* st) { m_attachment->ping(st); });
        return true;
    } catch (const FbError&) {
        return false;
    }
}

void FbDatabase::drop() {
    Firebird::IAttachment* att = requireAttachment();
    const auto transactions = m_transactions;
    for (FbTransaction* t : transactions)
        t->connectionClosing();
    // If dropDatabase() throws, m_attachment stays set although the transactions have already been
    // told the connection is closing.
    fbcall::run(*m_client, [&](Firebird::ThrowStatusWrapper* st) { att->dropDatabase(st); });
    m_attachment = nullptr;
}
