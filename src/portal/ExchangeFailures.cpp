#include "portal/ExchangeService.h"

#include "base/LogMask.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "portal/PortalClient.h"

// What a failed send costs: the portal's state (nothing charged, the passes
// back off) or the message's fault (an attempt charged, its own back-off).

namespace {
// A portal that echoes the request (in an answer or an error text) must not
// put the portal password into the log, nor a huge answer into one line.
QString withoutSecret(const QString& text, const QString& secret) {
    return LogMask::forLog(text, secret);
}
} // namespace

// The program is ending: nothing is known of this send, the row keeps its
// state and goes again on a later pass.
bool ExchangeService::sendAbandoned(int id) {
    m_claimTr.rollback();
    log(LogSeverity::Warning,
        QStringLiteral("Запит повідомлення %1 перервано, його буде надіслано пізніше").arg(messageIdText(id)),
        messageFields(id, DeliveryAttempts::outcomeName(DeliveryAttempts::Outcome::Abandoned)));
    m_attempts.record(id, DeliveryAttempts::Outcome::Abandoned, 0, PortalAbandoned().message());
    return false;
}

// A failure is the portal's state or the message's fault. A gateway's or
// the portal's "not now" (502, 503, 504, 429) and a send without any HTTP
// answer are asked about with a short request to the portal: when it does
// not answer either (or it limits our requests), the portal is out, nothing
// is charged and the passes back off. When it answers, the failure is this
// message's own: a send without an answer is charged and the message waits
// its own back-off, so that it never holds up the others; a "not now" for
// this message alone is not charged, the message only waits.
bool ExchangeService::sendFailed(const PortalError& e, int id, int attempts, const QString& secret) {
    const QString idText = messageIdText(id);
    if (e.noAnswer())
        ++m_totals.noAnswers;
    else
        ++m_totals.faultAnswers;
    const QString failure = withoutSecret(e.message(), secret);
    noteFailure(id, failure);
    const QString shown = withoutSecret(LogText::outside(e.message()), secret);
    // What this try was, when it costs the message nothing.
    const DeliveryAttempts::Outcome uncharged =
        e.noAnswer() ? DeliveryAttempts::Outcome::NoAnswer : DeliveryAttempts::Outcome::Failed;
    bool outage = e.status() == 429;
    if (!outage && (e.noAnswer() || e.portalUnavailable())) {
        try {
            outage = !m_env.portal->portalAnswers();
        } catch (const PortalAbandoned&) {
            return sendAbandoned(id);
        }
    }
    if (outage) {
        m_claimTr.rollback();
        m_attempts.record(id, uncharged, e.status(), e.message(), secret);
        if (!m_portalDown)
            log(LogSeverity::Warning,
                QStringLiteral("Помилка: msg ") + idText + QStringLiteral(" Error: ") + shown +
                    QStringLiteral(" (спробу не зараховано)"),
                messageFields(id, DeliveryAttempts::outcomeName(uncharged)));
        portalOutage(e.retryAfterMs());
        return false;
    }
    if (e.portalUnavailable()) {
        m_claimTr.rollback();
        m_attempts.record(id, uncharged, e.status(), e.message(), secret);
        const qint64 wait = messageBackOff(id, e.retryAfterMs());
        log(LogSeverity::Warning,
            QStringLiteral("Помилка: msg ") + idText + QStringLiteral(" Error: ") + shown +
                QStringLiteral(" (спробу не зараховано, наступна через %1 с)").arg(seconds(wait)),
            messageFields(id, DeliveryAttempts::outcomeName(uncharged)));
        portalAnswered();
        return true;
    }
    const bool refused = attempts >= AttemptLimit;
    const DeliveryAttempts::Outcome outcome = refused ? DeliveryAttempts::Outcome::Refused : uncharged;
    // A charged attempt is a warning; the one that gives the message up, an error.
    log(refused ? LogSeverity::Error : LogSeverity::Warning,
        QStringLiteral("Помилка: msg ") + idText + QStringLiteral(" Error: ") + shown,
        messageFields(id, DeliveryAttempts::outcomeName(outcome)));
    m_attempts.record(id, outcome, e.status(), e.message(), secret);
    if (!chargeAttempt(id, attempts)) return false;
    if (e.noAnswer()) {
        const qint64 wait = messageBackOff(id, -1);
        log(LogSeverity::Notice,
            QStringLiteral(
                "Портал відповідає на інші запити: збій стосується повідомлення %1, прохід триває; "
                "наступна спроба цього повідомлення через %2 с")
                .arg(idText)
                .arg(seconds(wait)));
    } else {
        m_messageWaits.remove(id);
    }
    portalAnswered();
    return true;
}

bool ExchangeService::chargeAttempt(int id, int attempts) {
    if (attempts < AttemptLimit) return writeRow(Retry, {attempts + 1, id}, id);
    m_messageWaits.remove(id);
    return writeRow(GiveUp, {id}, id);
}

void ExchangeService::noteFailure(int id, const QString& failure) {
    if (m_failures.size() >= FailuresKept && !m_failures.contains(id)) m_failures.clear();
    m_failures.insert(id, failure);
}

qint64 ExchangeService::messageBackOff(int id, qint64 retryAfterMs) {
    if (m_messageWaits.size() >= FailuresKept && !m_messageWaits.contains(id)) m_messageWaits.clear();
    MessageWait& wait = m_messageWaits[id];
    wait.backoffMs = wait.backoffMs > 0 ? qMin(wait.backoffMs * 2, MaxBackoffMs) : FirstBackoffMs;
    const qint64 delay = retryAfterMs >= 0 ? qMin(retryAfterMs, MaxBackoffMs) : wait.backoffMs;
    wait.resumeAt = now() + delay;
    return delay;
}

// The message's data cannot be read (a damaged page of the table): that
// costs this message a failed attempt, never the rest of the queue. A
// connection that went away is no fault of the row: the pass ends.
bool ExchangeService::rowUnreadable(const FbError& e, int id, int attempts) {
    bool reachable = false;
    try {
        reachable = m_env.database->ping();
    } catch (const FbError&) {
    }
    if (!reachable) {
        try {
            m_claimTr.rollback();
        } catch (const FbError&) {
        }
        databaseFailed(e);
        return false;
    }
    const QString failure =
        QStringLiteral("повідомлення не прочитано з бази даних: ") + LogText::outside(e.text());
    noteFailure(id, failure);
    const bool refused = attempts >= AttemptLimit;
    const DeliveryAttempts::Outcome outcome =
        refused ? DeliveryAttempts::Outcome::Refused : DeliveryAttempts::Outcome::Failed;
    log(refused ? LogSeverity::Error : LogSeverity::Warning,
        QStringLiteral("Помилка: msg ") + messageIdText(id) + QStringLiteral(" Error: ") + failure,
        messageFields(id, DeliveryAttempts::outcomeName(outcome)));
    m_attempts.record(id, outcome, 0, failure);
    return chargeAttempt(id, attempts);
}

qint64 ExchangeService::seconds(qint64 ms) {
    return (ms + 999) / 1000;
}
