/*
 * Reads and edits the organisations table ZQC_SET_MAIN over one borrowed read-write transaction,
 * and builds the Ukrainian HTML messages the page shows. Each operation restarts the transaction,
 * runs its statements through a short-lived FbQuery, and commits. The editing operations catch
 * FbError into their Result and then call finish, which tries a commit and falls back to a
 * rollback. LoadCurrentOrganisation copies the first row in TIN order into the settings store
 * through makeCurrent, or stores only a fresh GUID when the table is empty. add calls find first,
 * so a duplicate TIN becomes an information notice instead of an insert.
 */
#include "data/OrganisationRegister.h"

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <QUuid>

namespace {

using SettingKeys::Key;

// The column list is left to the table, because readRow picks each field by column name.
const QString SelectByCode = QStringLiteral("Select * From ZQC_SET_MAIN Where MS_CODE = ?");

// Only prefixes the small-font tag; callers escape any user text they put in.
QString html(const QString& text) {
    return QStringLiteral("<font size=\"2\">") + text;
}

QString writeError(const QString& errorText) {
    return html(QStringLiteral("Виникла помилка при запису даних.<br>Детальний опис помилки: ") +
                errorText.toHtmlEscaped());
}

// Reads fields by column name, so the column order of "Select *" does not matter.
Organisation readRow(const FbQuery& q) {
    Organisation o;
    o.code = q.asString(QStringLiteral("MS_CODE"));
    o.name = q.asString(QStringLiteral("MS_NAME"));
    o.address = q.asString(QStringLiteral("MS_ADR"));
    o.user = q.asString(QStringLiteral("MS_USER"));
    o.password = q.asString(QStringLiteral("MS_USER_PASS"));
    o.guid = q.asString(QStringLiteral("MS_GUID"));
    return o;
}

} // namespace

OrganisationRegister::OrganisationRegister(FbTransaction& transaction) : m_tr(transaction) {}

// Both errors are swallowed, so finish never throws; the Result already holds the operation's
// outcome.
void OrganisationRegister::finish() {
    try {
        m_tr.commit();
    } catch (const FbError&) {
        try {
            m_tr.rollback();
        } catch (const FbError&) {
        }
    }
}

// The result is 36 characters in five dash-separated groups of 8-4-4-4-12 upper-case hex digits.
QString OrganisationRegister::newGuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool OrganisationRegister::LoadCurrentOrganisation(TSystemDescription& store, QString& currentCode) {
    // Restarting first commits any earlier work and gives this read a fresh snapshot.
    m_tr.restart();
    std::optional<Organisation> first;
    {
        FbQuery q(m_tr);
        q.prepare(QStringLiteral("Select Count( * ) CN From ZQC_SET_MAIN"));
        q.open();
        // The ordered select runs only when the count is above zero. A table with no rows leaves
        // first empty.
        const int count = q.next() ? q.asInt(QStringLiteral("CN")) : 0;
        q.close();
        if (count > 0) {
            q.prepare(QStringLiteral("Select * From ZQC_SET_MAIN Order By MS_CODE"));
            q.open();
            if (q.next()) first = readRow(q);
            q.close();
        }
    }
    if (first) {
        makeCurrent(*first, store, currentCode);
    } else {
        // On an empty register only the GUID key is written. The code, name and other keys stay as
        // they were in the store.
        SettingKeys::add(store, Key::ZQR_MS_GUID, newGuid());
    }
    m_tr.commit();
    // The result is true exactly when the register is empty.
    return !first;
}

void OrganisationRegister::makeCurrent(const Organisation& o, TSystemDescription& store,
                                       QString& currentCode) {
    currentCode = o.code;
    SettingKeys::add(store, Key::ZQR_MS_CODE, o.code);
    SettingKeys::add(store, Key::ZQR_MS_GUID, o.guid);
    SettingKeys::add(store, Key::ZQR_MS_NAME, o.name);
    SettingKeys::add(store, Key::ZQR_MS_ADR, o.address);
    // The user name passes through SettingKeys::portalUserName before it is stored; the other
    // fields are stored as read.
    SettingKeys::add(store, Key::ZQR_MS_USER, SettingKeys::portalUserName(o.user));
    SettingKeys::add(store, Key::ZQR_MS_USER_PASS, o.password);
}

QList<Organisation> OrganisationRegister::list() {
    m_tr.restart();
    QList<Organisation> rows;
    {
        FbQuery q(m_tr);
        q.prepare(QStringLiteral("Select * From ZQC_SET_MAIN Order By MS_CODE"));
        q.open();
        while (q.next())
            rows.append(readRow(q));
        q.close();
    }
    m_tr.commit();
    return rows;
}

std::optional<Organisation> OrganisationRegister::find(const QString& code) {
    m_tr.restart();
    std::optional<Organisation> found;
    {
        FbQuery q(m_tr);
        q.prepare(SelectByCode);
        // The code is trimmed here, so " 123 " finds the row stored as "123".
        q.bind(0, code.trimmed());
        q.open();
        if (q.next()) found = readRow(q);
        q.close();
    }
    m_tr.commit();
    return found;
}

OrganisationRegister::Result OrganisationRegister::add(const Organisation& fields) {
    Result result;
    const QString tin = fields.code.trimmed();
    // A blank TIN returns the default Result: unchanged, Notice::None and no message.
    if (tin.isEmpty()) return result;
    try {
        // find restarts and commits the transaction on its own, so the insert below runs in a
        // fresh transaction.
        if (find(tin)) {
            result.notice = Notice::Information;
            result.message = html(QStringLiteral("Підприємство з кодом ") + tin.toHtmlEscaped() +
                                  QStringLiteral(" вже існує в переліку."));
            return result;
        }
        m_tr.restart();
        FbQuery q(m_tr);
        // The GUID is always generated here, and fields.guid is ignored.
        q.exec(QStringLiteral(
                   "Insert Into ZQC_SET_MAIN (MS_CODE, MS_NAME, MS_ADR, MS_GUID, MS_USER, MS_USER_PASS) "
                   "Values (?, ?, ?, ?, ?, ?)"),
               {tin, fields.name.trimmed(), fields.address.trimmed(), newGuid(), fields.user.trimmed(),
                fields.password.trimmed()});
        m_tr.commit();
        result.changed = true;
        result.notice = Notice::Information;
        result.message = html(QStringLiteral("Підприємство з кодом  ") + tin.toHtmlEscaped() +
                              QStringLiteral(" внесено до переліку."));
    } catch (const FbError& e) {
        result.notice = Notice::Error;
        result.message = writeError(e.text());
    }
    finish();
    return result;
}

OrganisationRegister::Result OrganisationRegister::save(const Organisation& fields) {
    Result result;
    const QString tin = fields.code.trimmed();
    if (tin.isEmpty()) return result;
    try {
        m_tr.restart();
        FbQuery q(m_tr);
        // MS_CODE and MS_GUID are never changed here; the TIN only chooses the row.
        const int rows =
            q.exec(QStringLiteral("Update ZQC_SET_MAIN SET MS_NAME = ?, MS_ADR = ?, MS_USER = ?, "
                                  "MS_USER_PASS = ? Where MS_CODE = ?"),
                   {fields.name.trimmed(), fields.address.trimmed(), fields.user.trimmed(),
                    fields.password.trimmed(), tin});
        m_tr.commit();
        // Zero rows means no organisation with this TIN exists, which is reported as an error
        // after the empty commit.
        if (rows > 0) {
            result.changed = true;
            result.notice = Notice::Information;
            result.message = html(QStringLiteral("Записана інформація по підприємству."));
        } else {
            // the row was deleted meanwhile: nothing was written, so do not say it was
            result.notice = Notice::Error;
            result.message = writeError(QStringLiteral("Підприємство з кодом ") + tin +
                                        QStringLiteral(" відсутнє в переліку."));
        }
    } catch (const FbError& e) {
        result.notice = Notice::Error;
        result.message = writeError(e.text());
    }
    finish();
    return result;
}

OrganisationRegister::Result OrganisationRegister::remove(const QString& code) {
    Result result;
    try {
        m_tr.restart();
        FbQuery q(m_tr);
        // changed is true only when a row was deleted. A TIN that is not in the table gives
        // Notice::None and no message.
        result.changed =
            q.exec(QStringLiteral("Delete From ZQC_SET_MAIN Where MS_CODE = ?"), {code.trimmed()}) > 0;
        m_tr.commit();
    } catch (const FbError& e) {
        result.notice = Notice::Error;
        result.message =
            html(QStringLiteral("Виникла помилка при видаленні даних.<br>Детальний опис помилки: ") +
                 e.text().toHtmlEscaped());
    }
    finish();
    return result;
}

QString OrganisationRegister::deleteQuestion(const QString& name) {
    return html(QStringLiteral("Бажаєте видалити з переліку підприємство <b>") + name.toHtmlEscaped() +
                QStringLiteral("</b>?"));
}

// Any text that is not blank passes; only emptiness is checked.
QString OrganisationRegister::tinValidationError(const QString& tin) {
    if (!tin.trimmed().isEmpty()) return {};
    return QStringLiteral(
        "Код (TIN) доступу до \"Портал трейдера\" на основі ЄДРПОУ підприємства або ДРФО ФОП "
        "повинен бути заповненим!");
}
