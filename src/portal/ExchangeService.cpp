#include "portal/ExchangeService.h"

#include "config/SettingKeys.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "portal/PortalClient.h"
#include "portal/SoapEnvelope.h"

#include <QCoreApplication>
#include <QStringEncoder>

using SettingKeys::Key;

namespace {
const QString kWarnNoTin = QStringLiteral("<font size=\"2\">Код (TIN) доступу до <b>\"Портал трейдера\"</b> "
                                          "на основі<br>ЄДРПОУ підприємства або ДРФО "
                                          "ФОП повинен бути заповненим!");
const QString kWarnNoUser = QStringLiteral("<font size=\"2\">Користувач та пароль повинен бути заданим!");

// Values are bound; "Now" is the server's current time (a string literal in
// dialect 1).
const QString kRowWriteSql[] = {
    QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 1, DATE_OUT = \"Now\", MO_PR_3 = ?, "
                   "MO_RESULT = ? Where MO_ID = ?"),
    QStringLiteral(
        "UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 1, DATE_OUT = \"Now\", MO_RESULT = ? Where MO_ID = ?"),
    QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 3,MO_PR_1 = ?  Where MO_ID = ?"),
    QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 4  Where MO_ID = ?"),
};

void letEventsRun() {
    QCoreApplication::processEvents();
}

// A portal that echoes the request (in an answer or an error text) must not
// put the portal password into the log.
QString withoutSecret(QString text, const QString& secret) {
    if (secret.isEmpty()) return text;
    text.replace(SoapEnvelope::escapeText(secret), QStringLiteral("***"));
    text.replace(secret, QStringLiteral("***"));
    return text;
}
} // namespace

ExchangeService::ExchangeService(Environment env, QObject* parent)
    : QObject(parent), m_env(std::move(env)), m_read(*m_env.database, FbTransaction::ReadOnly),
      m_write(*m_env.database, FbTransaction::ReadWrite), m_cursor(m_read), m_orgLookup(m_read),
      m_update(m_write) {
    for (auto& q : m_rowWrites)
        q = std::make_unique<FbQuery>(m_write);
    MailTimer.setInterval(TimerInterval);
    connect(&MailTimer, &QTimer::timeout, this, &ExchangeService::MailTimerTimer);
}

ExchangeService::~ExchangeService() = default;

QString ExchangeService::messageIdText(int id) {
    return QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0'));
}

QByteArray ExchangeService::storedAnswerText(const QString& answer) {
    if (answer.isEmpty()) return {};
    // Every line break (CR LF, LF or CR) becomes CR LF, and the last line
    // gets one too; a text that ends with a break has no further line.
    QString text;
    text.reserve(answer.size() + answer.size() / 32 + 2);
    bool endsWithBreak = false;
    for (qsizetype i = 0; i < answer.size(); ++i) {
        const QChar c = answer.at(i);
        endsWithBreak = c == QLatin1Char('\r') || c == QLatin1Char('\n');
        if (!endsWithBreak) {
            text += c;
            continue;
        }
        if (c == QLatin1Char('\r') && i + 1 < answer.size() && answer.at(i + 1) == QLatin1Char('\n')) ++i;
        text += QLatin1String("\r\n");
    }
    if (!endsWithBreak) text += QLatin1String("\r\n");
    QStringEncoder toAnsi("windows-1251");
    return toAnsi.encode(text);
}

void ExchangeService::log(const QString& line) const {
    if (m_env.log) m_env.log(line);
}

bool ExchangeService::ServisStartClick() {
    if (ServV) return true;
    const auto* store = m_env.store;
    if (SettingKeys::getString(store, Key::ZQR_MS_CODE).trimmed().isEmpty()) {
        if (m_env.warn) m_env.warn(kWarnNoTin);
        return false;
    }
    if (SettingKeys::getString(store, Key::ZQR_MS_USER).trimmed().isEmpty() ||
        SettingKeys::getString(store, Key::ZQR_MS_USER_PASS).trimmed().isEmpty()) {
        if (m_env.warn) m_env.warn(kWarnNoUser);
        return false;
    }
    ServV = true;
    m_abort = false;
    MailTimer.start();
    log(QStringLiteral("Сервіс стартовано"));
    emit serviceStateChanged(true);
    return true;
}

void ExchangeService::ServisStopClick() {
    if (!ServV) return;
    ServV = false;
    MailTimer.stop();
    log(QStringLiteral("Сервіс зупинено"));
    emit serviceStateChanged(false);
}

void ExchangeService::MailTimerTimer() {
    isMailTime = true;
    emit idleWanted();
}

void ExchangeService::AppIdle(bool isCritical, bool isGetUpdate) {
    if (isMailAuto) return;
    if (isCritical || isGetUpdate) {
        isMailTime = false;
        return;
    }
    if (!isMailTime) return;
    isMailTime = false;
    if (!ServV) return;
    isMailAuto = true;
    struct Reset {
        ExchangeService& service;
        ~Reset() {
            service.isMailAuto = false;
            // Ticks during a long pass: the next pass follows at once.
            if (service.isMailTime) emit service.idleWanted();
        }
    } reset{*this};
    OutAllMessages();
}

// The connection is checked with a round trip: a server that went away
// leaves the attachment object in place, and only a failed call tells.
bool ExchangeService::ensureDatabase() {
    FbDatabase& db = *m_env.database;
    try {
        if (db.connected() && !db.ping()) db.close();
        if (!db.connected()) db.open();
        return true;
    } catch (const FbError& e) {
        db.close();
        log(QStringLiteral("Помилка БД: ") + e.text());
        ServisStopClick();
        return false;
    }
}

void ExchangeService::OutAllMessages() {
    if (!ensureDatabase()) return;
    log(QStringLiteral("OutAllMessages"));
    letEventsRun();

    try {
        m_write.restart();
        m_update.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 0 Where MO_OUT_STAT = 3"));
        m_write.commit();
    } catch (const FbError&) {
        try {
            m_write.rollback();
        } catch (const FbError&) {
        }
    }

    m_orgCache.clear();
    m_rowWritePrepared.fill(false);
    m_read.restart();
    m_cursor.prepare(QStringLiteral("Select * From ZQC_IO_OUT Where MO_OUT_STAT = 0 Order by DATE_CREATE"));
    m_cursor.open();
    while (!m_abort && m_cursor.next()) {
        processRow();
        letEventsRun();
    }
    m_cursor.close();
    if (m_write.active()) m_write.commit();
    emit passFinished();
}

PortalCredentials ExchangeService::credentialsFor(const QString& tin) {
    auto it = m_orgCache.constFind(tin);
    if (it == m_orgCache.constEnd()) {
        Cred cred;
        try {
            m_orgLookup.prepare(QStringLiteral("Select * From ZQC_SET_MAIN Where MS_CODE = ?"));
            m_orgLookup.bind(0, tin);
            m_orgLookup.open();
            if (m_orgLookup.next()) {
                cred.user = m_orgLookup.asString(QStringLiteral("MS_USER")).trimmed();
                cred.password = m_orgLookup.asString(QStringLiteral("MS_USER_PASS")).trimmed();
            }
            m_orgLookup.close();
        } catch (const FbError&) {
            m_orgLookup.close();
            cred = Cred{};
        }
        it = m_orgCache.insert(tin, cred);
    }
    return PortalCredentials{tin, it->user, it->password};
}

void ExchangeService::writeRow(RowWrite which, const QVariantList& params) {
    try {
        if (m_write.active()) m_write.commit();
        m_write.start();
        FbQuery& q = *m_rowWrites[which];
        if (!m_rowWritePrepared[which]) {
            q.prepare(kRowWriteSql[which]);
            m_rowWritePrepared[which] = true;
        }
        for (int i = 0; i < params.size(); ++i)
            q.bind(i, params[i]);
        q.execute();
        m_write.commit();
    } catch (const FbError&) {
        // The row keeps its state and is sent again on the next pass.
        try {
            m_write.rollback();
        } catch (const FbError&) {
        }
    }
}

void ExchangeService::processRow() {
    const int id = m_cursor.asInt(QStringLiteral("MO_ID"));
    const QString rowTin = m_cursor.asString(QStringLiteral("MO_TIN")).trimmed();
    const int kind = m_cursor.asInt(QStringLiteral("MO_PR_2"));
    const int attempts = m_cursor.asInt(QStringLiteral("MO_PR_1"));
    const QString requestKey = m_cursor.asString(QStringLiteral("MO_USER_GUID")).trimmed();

    PortalCredentials cred;
    if (!rowTin.isEmpty()) {
        cred = credentialsFor(rowTin);
    } else {
        cred = PortalCredentials{SettingKeys::getString(m_env.store, Key::ZQR_MS_CODE),
                                 SettingKeys::getString(m_env.store, Key::ZQR_MS_USER),
                                 SettingKeys::getString(m_env.store, Key::ZQR_MS_USER_PASS)};
    }

    const QString idText = messageIdText(id);
    try {
        if (kind == 3 || kind == 2) {
            const PortalAnswer answer =
                kind == 3 ? m_env.portal->AccDocRequest(cred, requestKey)
                          : m_env.portal->MessagesRequest(cred, requestKey,
                                                          m_cursor.asInt(QStringLiteral("MO_PR_5")) == 1);
            writeRow(DeliveredAnswer, {answer.hasAttachment ? 1 : 0, answer.result, id});
            log((kind == 3 ? QStringLiteral("AccDocRequest ") : QStringLiteral("MessageRequest ")) + idText +
                QStringLiteral(" Ok"));
        } else {
            const QByteArray data = m_cursor.blob(QStringLiteral("MO_DATA"));
            const QString answer = kind == 0 ? m_env.portal->ValidateMessage(cred, id, data)
                                             : m_env.portal->SubmitMessage(cred, id, data);
            writeRow(DeliveredText, {storedAnswerText(answer), id});
            log(QStringLiteral("Msg ") + idText + QStringLiteral(" Ok: ") +
                withoutSecret(answer, cred.Password));
        }
    } catch (const PortalError& e) {
        if (attempts >= AttemptLimit)
            writeRow(GiveUp, {id});
        else
            writeRow(Retry, {attempts + 1, id});
        log(QStringLiteral("Помилка: msg ") + idText + QStringLiteral(" Error: ") +
            withoutSecret(e.message(), cred.Password));
    }
}
