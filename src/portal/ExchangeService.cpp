#include "portal/ExchangeService.h"

#include "base/LogMask.h"
#include "config/DeploymentSettings.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "portal/PortalClient.h"
#include "portal/PortalSettingsCheck.h"
#include "portal/SoapEnvelope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <memory>
#include <utility>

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

} // namespace

ExchangeService::ExchangeService(Environment env, QObject* parent)
    : QObject(parent), m_env(std::move(env)), m_read(*m_env.database, FbTransaction::ReadOnly),
      m_write(*m_env.database, FbTransaction::ReadWrite), m_cursor(m_read), m_orgLookup(m_read),
      m_update(m_write), m_claimTr(*m_env.database, FbTransaction::ReadWrite), m_claim(m_claimTr),
      m_claimCheck(m_claimTr), m_attempts(*m_env.database, [this](LogSeverity severity, const QString& line) {
          log(severity, line);
      }) {
    for (auto& q : m_rowWrites)
        q = std::make_unique<FbQuery>(m_claimTr);
    // Another program holding a row never freezes the pass for long.
    m_write.setLockWait(LockTimeoutSeconds);
    m_write.setReadCommitted(true);
    // A row held by another connector is skipped at once.
    m_claimTr.setLockWait(0);
    m_claimTr.setReadCommitted(true);
    m_attempts.setKeepDays(DeploymentSettings::current().attemptsKeepDays());
    MailTimer.setInterval(TimerInterval);
    connect(&MailTimer, &QTimer::timeout, this, &ExchangeService::MailTimerTimer);
}

ExchangeService::~ExchangeService() = default;

QString ExchangeService::messageIdText(int id) {
    return QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0'));
}

void ExchangeService::log(LogSeverity severity, const QString& line, const LogFields& fields) const {
    if (m_env.log) m_env.log(severity, line, fields);
}

LogFields ExchangeService::messageFields(int id, const QString& outcome) const {
    return LogFields{id, m_rowTin, outcome};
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
    // A new start tries the portal and the database at once.
    m_portalDown = false;
    m_databaseDown = false;
    m_backoffMs = 0;
    m_waitMs = 0;
    m_resumeAt = 0;
    m_messageWaits.clear();
    MailTimer.start();
    log(LogSeverity::Info, QStringLiteral("Сервіс стартовано"));
    emit serviceStateChanged(true);
    return true;
}

void ExchangeService::ServisStopClick() {
    if (!ServV) return;
    ServV = false;
    MailTimer.stop();
    storePendingOnStop();
    log(LogSeverity::Info, QStringLiteral("Сервіс зупинено"));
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
    // Timer ticks may come a little early: a second of slack.
    if (m_backoffMs > 0 && now() < m_resumeAt - 1000) return;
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

qint64 ExchangeService::now() const {
    if (m_clock) return m_clock();
    static QElapsedTimer monotonic;
    if (!monotonic.isValid()) monotonic.start();
    return monotonic.elapsed();
}

// Counted from the failure, not from the start of the pass: a pass that
// waited a minute for a time-out must not try again at once. The timer is
// started afresh so that its ticks fall on the end of the wait.
void ExchangeService::backOff(qint64 retryAfterMs) {
    m_backoffMs = m_backoffMs > 0 ? qMin(m_backoffMs * 2, MaxBackoffMs) : FirstBackoffMs;
    // What the portal asked for stands instead, within the longest wait.
    m_waitMs = retryAfterMs >= 0 ? qMin(retryAfterMs, MaxBackoffMs) : m_backoffMs;
    m_resumeAt = now() + m_waitMs;
    if (MailTimer.isActive()) MailTimer.start();
}

void ExchangeService::pendingSettled() {
    if (m_portalDown || m_databaseDown || m_pending) return;
    m_backoffMs = 0;
    m_waitMs = 0;
    m_resumeAt = 0;
}

void ExchangeService::requestAbort() {
    m_abort = true;
    if (!isMailAuto || !m_env.portal) return;
    // The answer of the request in flight is awaited and written; a portal
    // that does not answer within the bound is abandoned, so that it cannot
    // hold the shutdown past the service manager's patience.
    QPointer<PortalClient> portal(m_env.portal);
    QTimer::singleShot(AbortGraceMs, this, [portal] {
        if (portal) portal->abandon();
    });
}

qint64 ExchangeService::rowBoundMs() const {
    const qint64 request = m_env.portal ? m_env.portal->requestTimeout() : PortalClient::kDefaultTimeoutMs;
    return 2 * request + PortalClient::kProbeTimeoutMs + LockTimeoutSeconds * 1000 + 15000;
}

// The connection is checked with a round trip: a server that went away
// leaves the attachment object in place, and only a failed call tells.
bool ExchangeService::ensureDatabase() {
    FbDatabase& db = *m_env.database;
    try {
        if (m_reopen) {
            m_reopen = false;
            db.close();
        }
        if (db.connected() && !db.ping()) db.close();
        if (!db.connected()) db.open();
    } catch (const FbError& e) {
        db.close();
        if (!m_healing) {
            log(LogSeverity::Error, QStringLiteral("Помилка БД: ") + LogText::outside(e.text()));
            ServisStopClick();
            return false;
        }
        // Healing: one line per new failure text, then the back-off; each
        // new delay is said.
        const qint64 delayBefore = m_backoffMs;
        backOff();
        if (!m_databaseDown || e.text() != m_lastDatabaseError)
            log(LogSeverity::Error,
                QStringLiteral("Помилка БД: ") +
                    LogText::outside(QString(e.text()).replace(QLatin1Char('\n'), QLatin1Char(' '))) +
                    QStringLiteral(" (наступна спроба підключення через %1 с)").arg(m_backoffMs / 1000));
        else if (m_backoffMs != delayBefore)
            log(LogSeverity::Warning, QStringLiteral("Наступна спроба підключення до бази даних через %1 с")
                                          .arg(m_backoffMs / 1000));
        m_databaseDown = true;
        m_lastDatabaseError = e.text();
        return false;
    }
    if (m_databaseDown) {
        m_databaseDown = false;
        m_lastDatabaseError.clear();
        pendingSettled();
        log(LogSeverity::Notice, QStringLiteral("З'єднання з базою даних відновлено"));
    }
    return true;
}

// A failed write of a row's state: the connection is taken for lost. The
// row keeps its state, the pass ends and the next one opens the database
// afresh (stopping the service, or backing off when healing, if it cannot).
void ExchangeService::databaseFailed(const FbError& e) {
    log(LogSeverity::Error, QStringLiteral("Помилка БД: ") + LogText::outside(e.text()));
    m_reopen = true;
}

void ExchangeService::portalOutage(qint64 retryAfterMs) {
    const bool first = !m_portalDown;
    m_portalDown = true;
    const qint64 delayBefore = m_waitMs;
    backOff(retryAfterMs);
    if (first || m_waitMs != delayBefore)
        log(LogSeverity::Warning,
            QStringLiteral("Портал недоступний, наступна спроба через %1 с").arg(seconds(m_waitMs)));
}

void ExchangeService::portalAnswered() {
    if (!m_portalDown) return;
    m_portalDown = false;
    pendingSettled();
    log(LogSeverity::Notice, QStringLiteral("Портал знову відповідає"));
}

void ExchangeService::countWaiting() {
    try {
        FbQuery q(m_read);
        q.prepare(
            QStringLiteral("Select Count(*) CN From ZQC_IO_OUT Where MO_OUT_STAT = 0 or MO_OUT_STAT = 3"));
        q.open();
        if (q.next()) m_stats.waiting = q.asInt(QStringLiteral("CN"));
        q.close();
    } catch (const FbError&) {
        m_stats.waiting = -1;
    }
}

bool ExchangeService::portalSettingsUsable() {
    const QString problem =
        m_env.portal ? PortalSettingsCheck::problem(m_env.portal->currentSettings()) : QString();
    if (problem == m_settingsProblem) return problem.isEmpty();
    m_settingsProblem = problem;
    if (problem.isEmpty())
        log(LogSeverity::Notice,
            QStringLiteral("Налаштування порталу виправлено, повідомлення надсилаються"));
    else
        log(LogSeverity::Error,
            QStringLiteral("Помилка налаштувань: ") + LogText::outside(problem) +
                QStringLiteral(". Повідомлення не надсилаються, доки налаштування не виправлено."));
    return problem.isEmpty();
}

void ExchangeService::OutAllMessages() {
    m_stats = PassStats{};
    // A configuration error is no fault of any message: none is sent or charged.
    if (!portalSettingsUsable()) {
        emit passFinished();
        return;
    }
    if (!ensureDatabase()) return;
    log(LogSeverity::Info, QStringLiteral("OutAllMessages"));
    letEventsRun();
    m_rowWritePrepared.fill(false);
    m_claimPrepared = false;
    if (!storePendingWrite()) {
        emit passFinished();
        return;
    }

    try {
        m_write.restart();
        m_update.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_OUT_STAT = 0 Where MO_OUT_STAT = 3"));
        m_write.commit();
    } catch (const FbError& e) {
        // Ignored: the rows stay failed until a later pass; a row held by
        // another program is worth a word.
        if (e.isLockConflict())
            log(LogSeverity::Notice,
                QStringLiteral("Повідомлення з помилками не повернуто до черги: запис зайнятий іншою "
                               "програмою (") +
                    LogText::outside(e.text().section(QLatin1Char('\n'), 0, 0)) + QLatin1Char(')'));
        try {
            m_write.rollback();
        } catch (const FbError&) {
        }
    }

    m_orgCache.clear();
    m_read.restart();
    // Only what a delivery reads: the sort of the waiting rows carries less.
    m_cursor.prepare(QStringLiteral("Select MO_ID, MO_TIN, MO_USER_GUID, MO_PR_1, MO_PR_2, MO_PR_5, MO_DATA "
                                    "From ZQC_IO_OUT Where MO_OUT_STAT = 0 Order by DATE_CREATE"));
    m_cursor.open();
    m_aheadFailure.reset();
    std::optional<QueuedRow> next;
    struct EndSide {
        SideJob& job;
        // A body still being made for a row the pass did not reach.
        ~EndSide() {
            try {
                job.wait();
            } catch (...) {
            }
        }
    } endSide{m_sideJob};
    m_fetchedAhead = false;
    fetchAhead(next);
    while (!m_abort) {
        if (m_aheadFailure) throw FbError(*std::exchange(m_aheadFailure, std::nullopt));
        if (!next) break;
        QueuedRow row = std::move(*next);
        next.reset();
        m_fetchedAhead = false;
        prepareClaim();
        const bool goOn = processRow(row, next);
        emit rowDone();
        if (!goOn) break;
        letEventsRun();
        fetchAhead(next);
    }
    m_cursor.close();
    if (m_claimTr.active()) m_claimTr.rollback();
    if (m_write.active()) m_write.commit();
    m_attempts.prune(now());
    if (m_stats.busy > 0)
        log(LogSeverity::Info,
            QStringLiteral("Пропущено повідомлень, які надсилає інше підключення до бази: %1")
                .arg(m_stats.busy));
    if (m_healing && m_stats.sent + m_stats.failed > 0) {
        countWaiting();
        log(LogSeverity::Info,
            QStringLiteral("Прохід: надіслано %1, з помилкою %2, очікує %3")
                .arg(m_stats.sent)
                .arg(m_stats.failed)
                .arg(m_stats.waiting < 0 ? QStringLiteral("?") : QString::number(m_stats.waiting)));
    }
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

// The program's own login, for rows that name no organisation: read again
// only when the settings changed.
const PortalCredentials& ExchangeService::storeCredentials() {
    const quint64 revision = m_env.store ? m_env.store->revision() : 0;
    if (!m_storeCredentialsRead || revision != m_storeCredentialsRevision) {
        m_storeCredentials = PortalCredentials{SettingKeys::getString(m_env.store, Key::ZQR_MS_CODE),
                                               SettingKeys::getString(m_env.store, Key::ZQR_MS_USER),
                                               SettingKeys::getString(m_env.store, Key::ZQR_MS_USER_PASS)};
        m_storeCredentialsRevision = revision;
        m_storeCredentialsRead = true;
    }
    return m_storeCredentials;
}

bool ExchangeService::writeRow(RowWrite which, const QVariantList& params, int id, const QString& doneLine) {
    try {
        FbQuery& q = *m_rowWrites[which];
        if (!m_rowWritePrepared[which]) {
            q.prepare(kRowWriteSql[which]);
            m_rowWritePrepared[which] = true;
        }
        for (int i = 0; i < params.size(); ++i)
            q.bind(i, params[i]);
        q.execute();
        m_claimTr.commit();
    } catch (const FbError& e) {
        // The row keeps its state in the database; the portal's answer is
        // kept here and written before anything else is sent (a full disk
        // must not make the message go to the portal again and again).
        try {
            m_claimTr.rollback();
        } catch (const FbError&) {
        }
        databaseFailed(e);
        if (which == DeliveredAnswer || which == DeliveredText)
            m_attempts.record(id, DeliveryAttempts::Outcome::NotStored, 0, e.text());
        m_pending = PendingWrite{which, params, id, doneLine};
        backOff();
        notePending();
        return false;
    }
    if (which == DeliveredAnswer || which == DeliveredText) {
        ++m_stats.sent;
        m_failures.remove(id);
        ++m_totals.delivered;
        m_totals.lastDelivery = QDateTime::currentDateTimeUtc();
    } else {
        ++m_stats.failed;
        ++m_totals.attemptsCharged;
        if (which == GiveUp) ++m_totals.refused;
    }
    if (!doneLine.isEmpty())
        log(LogSeverity::Info, doneLine, messageFields(id, DeliveryAttempts::deliveredName()));
    return true;
}

void ExchangeService::notePending() {
    const QString idText = messageIdText(m_pending->id);
    if (ServV)
        log(LogSeverity::Error,
            QStringLiteral(
                "Стан повідомлення %1 не записано; відповідь порталу збережено, запис буде повторено "
                "через %2 с, до того нічого не надсилається")
                .arg(idText)
                .arg(m_backoffMs / 1000));
    else
        log(LogSeverity::Error,
            QStringLiteral("Стан повідомлення %1 не записано: якщо програму буде закрито, повідомлення буде "
                           "надіслано на портал повторно після запуску")
                .arg(idText));
}

// The row is claimed as a waiting row is: while the write was failing, our
// lock was gone, and another connection may have sent and moved the row
// meanwhile (its result then stands) or may be sending it now (we wait).
bool ExchangeService::storePendingWrite() {
    if (!m_pending) return true;
    const PendingWrite pending = *m_pending;
    const int busyBefore = m_stats.busy;
    int attempts = 0;
    bool claimed = false;
    bool reached = false;
    try {
        prepareClaim();
        reached = claimRow(pending.id, attempts, claimed);
    } catch (const FbError& e) {
        databaseFailed(e);
    }
    if (!reached || (!claimed && m_stats.busy != busyBefore)) {
        m_stats.busy = busyBefore;
        backOff();
        notePending();
        return false;
    }
    m_pending.reset();
    if (!claimed) {
        log(LogSeverity::Warning,
            QStringLiteral(
                "Відповідь порталу на повідомлення %1 не записано: його стан тим часом змінило інше "
                "підключення до бази")
                .arg(messageIdText(pending.id)));
    } else if (!writeRow(pending.which, pending.params, pending.id, pending.doneLine)) {
        return false;
    }
    pendingSettled();
    return true;
}

// The answer waiting for its write is lost with the process: a stop tries
// the write once more on the open connection.
void ExchangeService::storePendingOnStop() {
    if (!m_pending) return;
    if (isMailAuto || !m_env.database->connected()) {
        notePending();
        return;
    }
    m_rowWritePrepared.fill(false);
    m_claimPrepared = false;
    storePendingWrite();
}

void ExchangeService::prepareClaim() {
    if (m_claimPrepared) return;
    m_claim.prepare(
        QStringLiteral("Select MO_ID From ZQC_IO_OUT Where MO_ID = ? and MO_OUT_STAT = 0 With Lock"));
    m_claimCheck.prepare(QStringLiteral("Select MO_OUT_STAT, MO_PR_1 From ZQC_IO_OUT Where MO_ID = ?"));
    m_claimPrepared = true;
}

// Locks the row while it is still waiting, without waiting for a lock:
// `claimed` false means another connection holds or already moved it.
// Returns false on a database failure (the pass ends).
bool ExchangeService::claimRow(int id, int& attempts, bool& claimed) {
    claimed = false;
    try {
        if (m_claimTr.active()) m_claimTr.rollback();
        m_claimTr.start();
        m_claim.bind(0, id);
        if (m_claim.fetchSingle()) {
            // The lock is taken on the newest version, but the condition was
            // checked on the one read before: another connection may have
            // delivered the row in between. Read it again under the lock.
            m_claimCheck.bind(0, id);
            if (m_claimCheck.fetchSingle() && m_claimCheck.asInt(QStringLiteral("MO_OUT_STAT")) == Waiting) {
                attempts = m_claimCheck.asInt(QStringLiteral("MO_PR_1"));
                claimed = true;
            }
        }
        if (!claimed) m_claimTr.rollback();
        return true;
    } catch (const FbError& e) {
        try {
            m_claimTr.rollback();
        } catch (const FbError&) {
        }
        if (e.isLockConflict()) {
            ++m_stats.busy;
            return true;
        }
        databaseFailed(e);
        return false;
    }
}

// The next waiting row, or none at the cursor's end. A message's data is
// read here, before the claim (a blob is never changed in place: the same
// bytes as after it), and a large body started on the side.
std::optional<ExchangeService::QueuedRow> ExchangeService::fetchRow() {
    if (!m_cursor.next()) return std::nullopt;
    QueuedRow row;
    row.id = m_cursor.asInt(QStringLiteral("MO_ID"));
    row.tin = m_cursor.asString(QStringLiteral("MO_TIN")).trimmed();
    row.kind = m_cursor.asInt(QStringLiteral("MO_PR_2"));
    row.attempts = m_cursor.asInt(QStringLiteral("MO_PR_1"));
    row.requestKey = m_cursor.asString(QStringLiteral("MO_USER_GUID")).trimmed();
    row.pr5 = m_cursor.asInt(QStringLiteral("MO_PR_5"));
    row.deferred = messageWaits(row.id);
    if (!row.deferred) readData(row);
    return row;
}

bool ExchangeService::messageWaits(int id) const {
    if (m_messageWaits.isEmpty()) return false;
    const auto wait = m_messageWaits.constFind(id);
    return wait != m_messageWaits.constEnd() && now() < wait->resumeAt;
}

void ExchangeService::readData(QueuedRow& row) {
    row.cred = row.tin.isEmpty() ? storeCredentials() : credentialsFor(row.tin);
    row.dataRead = true;
    if (!row.fileRequest()) return;
    try {
        row.data = m_cursor.blob(QStringLiteral("MO_DATA"));
    } catch (const FbError& e) {
        row.unreadable = e;
        return;
    }
    if (row.data.size() < SideBodyBytes) return;
    row.body = std::make_shared<MultipartRelated::Message>();
    m_sideJob.start([recipe = m_env.portal->bodyRecipe(row.cred), id = row.id, data = row.data,
                     body = row.body] { *body = PortalClient::requestBody(recipe, id, data); });
}

// The row after `row` is read now, while the database is not needed by the
// send: a failure to read it ends the pass after this row, as it did when
// the loop read it.
void ExchangeService::fetchAhead(std::optional<QueuedRow>& next) {
    if (m_fetchedAhead) return;
    m_fetchedAhead = true;
    try {
        next = fetchRow();
    } catch (const FbError& e) {
        m_aheadFailure = e;
    }
}

bool ExchangeService::processRow(QueuedRow& row, std::optional<QueuedRow>& next) {
    const int id = row.id;
    // A message that got no answer waits its own turn; the others go.
    if (row.deferred && messageWaits(id)) {
        ++m_stats.deferred;
        return true;
    }
    m_rowTin = row.tin;
    int attempts = row.attempts;
    if (!row.dataRead) readData(row);
    const PortalCredentials& cred = row.cred;

    bool claimed = false;
    if (!claimRow(id, attempts, claimed)) return false;
    if (!claimed) return true;

    const QString idText = messageIdText(id);
    try {
        if (!row.fileRequest()) {
            fetchAhead(next);
            const PortalAnswer answer =
                row.kind == 3 ? m_env.portal->AccDocRequest(cred, row.requestKey)
                              : m_env.portal->MessagesRequest(cred, row.requestKey, row.pr5 == 1);
            portalAnswered();
            if (!m_messageWaits.isEmpty()) m_messageWaits.remove(id);
            return writeRow(
                DeliveredAnswer, {answer.hasAttachment ? 1 : 0, answer.result, id}, id,
                (row.kind == 3 ? QStringLiteral("AccDocRequest ") : QStringLiteral("MessageRequest ")) +
                    idText + QStringLiteral(" Ok"));
        }
        if (row.unreadable) return rowUnreadable(*row.unreadable, id, attempts);
        MultipartRelated::Message body;
        if (row.body) {
            m_sideJob.wait();
            body = std::move(*row.body);
            row.body.reset();
        } else {
            body = PortalClient::requestBody(m_env.portal->bodyRecipe(cred), id, row.data);
        }
        row.data = QByteArray();
        // The next row's body is made while this one is sent.
        fetchAhead(next);
        PortalClient::StoredAnswer answer = m_env.portal->sendMessageForQueue(row.kind == 0, body);
        body = MultipartRelated::Message();
        portalAnswered();
        if (!m_messageWaits.isEmpty()) m_messageWaits.remove(id);
        const QString line = QStringLiteral("Msg ") + idText + QStringLiteral(" Ok: ") +
                             LogMask::forLog(LogText::outside(answer.head), cred.Password, answer.fullLength);
        return writeRow(DeliveredText, {std::move(answer.stored), id}, id, line);
    } catch (const PortalAbandoned&) {
        return sendAbandoned(id);
    } catch (const PortalError& e) {
        return sendFailed(e, id, attempts, cred.Password);
    }
}
