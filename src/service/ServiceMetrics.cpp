#include "service/ServiceMetrics.h"

#include "base/StartupValues.h"
#include "portal/ExchangeService.h"
#include "portal/PortalClient.h"
#include "service/ServiceWatch.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <unistd.h>

namespace {
struct Writer {
    QByteArray text;
    void head(const char* name, const char* type, const char* help) {
        text += QByteArrayLiteral("# HELP ") + name + ' ' + help + '\n';
        text += QByteArrayLiteral("# TYPE ") + name + ' ' + type + '\n';
    }
    void value(const char* name, double v, const QByteArray& labels = {}) {
        text += name;
        if (!labels.isEmpty()) text += '{' + labels + '}';
        text += ' ' + QByteArray::number(v, 'g', 15) + '\n';
    }
};

QByteArray stateName(int state) {
    switch (state) {
    case ExchangeService::Waiting:
        return "waiting";
    case ExchangeService::Delivered:
        return "delivered";
    case ExchangeService::Failed:
        return "failed";
    case ExchangeService::GivenUp:
        return "refused";
    default:
        return QByteArray::number(state);
    }
}
} // namespace

ServiceMetrics::ServiceMetrics(ServiceWatch& watch, const PortalClient* portal, QObject* parent)
    : QObject(parent), m_watch(watch), m_portal(portal), m_server(std::make_unique<QHttpServer>()) {
    m_server->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   exposition(m_watch, m_portal));
    });
}

namespace {
QByteArray readProc(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

double ServiceMetrics::processStartTime() {
    // /proc/self/stat: field 22 is the start in clock ticks after boot; the
    // command name (field 2) is in parentheses and may hold blanks.
    const QByteArray stat = readProc("/proc/self/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20) return -1;
    bool ok = false;
    const double ticks = fields[19].toDouble(&ok);
    if (!ok) return -1;
    for (const QByteArray& line : readProc("/proc/stat").split('\n'))
        if (line.startsWith("btime ")) {
            const double boot = line.mid(6).trimmed().toDouble(&ok);
            const long hz = ::sysconf(_SC_CLK_TCK);
            if (ok && hz > 0) return boot + ticks / double(hz);
        }
    return -1;
}

double ServiceMetrics::residentMemoryBytes() {
    const QList<QByteArray> fields = readProc("/proc/self/statm").split(' ');
    bool ok = false;
    const double pages = fields.value(1).toDouble(&ok);
    return ok ? pages * double(::sysconf(_SC_PAGESIZE)) : -1;
}

ServiceMetrics::~ServiceMetrics() = default;

bool ServiceMetrics::parseAddress(const QString& given, QHostAddress& address, quint16& port,
                                  QString& error) {
    const QString text = given.trimmed();
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (!ok || number > 65535 || !address.setAddress(host)) {
        error =
            QStringLiteral("Невірна адреса метрик \"%1\": потрібно АДРЕСА:ПОРТ (наприклад 127.0.0.1:9464) "
                           "або ПОРТ")
                .arg(text);
        return false;
    }
    port = quint16(number);
    return true;
}

bool ServiceMetrics::listen(const QHostAddress& address, quint16 port, QString& error) {
    m_port = m_server->listen(address, port);
    if (m_port == 0) {
        error = QStringLiteral("Не вдалося відкрити адресу метрик %1:%2").arg(address.toString()).arg(port);
        return false;
    }
    return true;
}

QByteArray ServiceMetrics::exposition(ServiceWatch& watch, const PortalClient* portal) {
    const ServiceWatch::Snapshot& s = watch.snapshot();
    const ExchangeService& service = watch.service();
    const ExchangeService::Totals& t = service.totals();
    Writer w;
    w.head("zqconnect_queue_messages", "gauge",
           "Messages of the outgoing queue by delivery state, as last counted.");
    QMap<int, int> byState = s.counts.byState;
    for (int state : {int(ExchangeService::Waiting), int(ExchangeService::Delivered),
                      int(ExchangeService::Failed), int(ExchangeService::GivenUp)})
        byState.insert(state, byState.value(state));
    for (auto it = byState.cbegin(); it != byState.cend(); ++it)
        w.value("zqconnect_queue_messages", it.value(), "state=\"" + stateName(it.key()) + '"');
    w.head("zqconnect_queue_counted", "gauge", "1 when the queue has been counted since the start.");
    w.value("zqconnect_queue_counted", s.counted ? 1 : 0);
    w.head("zqconnect_oldest_waiting_age_seconds", "gauge",
           "Age of the oldest message waiting to be sent (state 0 or 3); 0 when none waits.");
    // It has grown since the count, as long as nothing was sent meanwhile.
    const qint64 age = s.counts.oldestAgeSeconds < 0 || !s.countedAt.isValid()
                           ? 0
                           : s.counts.oldestAgeSeconds + s.countedAt.elapsed() / 1000;
    w.value("zqconnect_oldest_waiting_age_seconds", double(age));
    w.head("zqconnect_sends_total", "counter", "Sends to the portal since the start, by outcome.");
    w.value("zqconnect_sends_total", double(t.delivered), "outcome=\"delivered\"");
    w.value("zqconnect_sends_total", double(t.faultAnswers), "outcome=\"fault_answer\"");
    w.value("zqconnect_sends_total", double(t.noAnswers), "outcome=\"no_answer\"");
    w.head("zqconnect_attempts_charged_total", "counter",
           "Failed attempts written to messages since the start (state 3 or 4).");
    w.value("zqconnect_attempts_charged_total", double(t.attemptsCharged));
    w.head("zqconnect_refused_total", "counter", "Messages given up (state 4 written) since the start.");
    w.value("zqconnect_refused_total", double(t.refused));
    w.head("zqconnect_last_delivery_timestamp_seconds", "gauge",
           "Unix time of the last delivery since the start; 0 before the first.");
    w.value("zqconnect_last_delivery_timestamp_seconds",
            t.lastDelivery.isValid() ? double(t.lastDelivery.toSecsSinceEpoch()) : 0.0);
    w.head("zqconnect_portal_reachable", "gauge", "0 while the portal answers no request, else 1.");
    w.value("zqconnect_portal_reachable", service.portalDown() ? 0 : 1);
    w.head("zqconnect_backoff_seconds", "gauge",
           "Current wait before the next try after an outage; 0 when none.");
    w.value("zqconnect_backoff_seconds", double(service.backoffMs()) / 1000.0);
    w.head("zqconnect_database_reachable", "gauge",
           "1 when the connector database answered at the last look.");
    w.value("zqconnect_database_reachable", service.databaseDown() || !s.databaseReachable ? 0 : 1);
    w.head("zqconnect_service_started", "gauge", "1 while the exchange service is started.");
    w.value("zqconnect_service_started", service.ServV ? 1 : 0);
    w.head("zqconnect_passes_total", "counter", "Passes over the queue since the start.");
    w.value("zqconnect_passes_total", double(s.passes));
    w.head("zqconnect_pass_duration_seconds", "gauge", "Duration of the last pass; 0 before the first.");
    w.value("zqconnect_pass_duration_seconds", s.lastPassMs < 0 ? 0.0 : double(s.lastPassMs) / 1000.0);
    if (portal) {
        const PortalClient::SendDurations& d = portal->sendDurations();
        w.head("zqconnect_send_duration_seconds", "histogram",
               "Duration of the sends of messages to the portal, whatever their outcome.");
        for (size_t i = 0; i < d.Bounds.size(); ++i)
            w.value("zqconnect_send_duration_seconds_bucket", double(d.atMost[i]),
                    "le=\"" + QByteArray::number(d.Bounds[i], 'g', 6) + '"');
        w.value("zqconnect_send_duration_seconds_bucket", double(d.count), "le=\"+Inf\"");
        w.value("zqconnect_send_duration_seconds_sum", d.sumSeconds);
        w.value("zqconnect_send_duration_seconds_count", double(d.count));
    }
    w.head("zqconnect_build_info", "gauge", "The program's version, as a label; always 1.");
    // The version is the build's own text; quotes and backslashes escaped as the format wants.
    QByteArray version = program::version().toUtf8();
    version.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    w.value("zqconnect_build_info", 1, "version=\"" + version + '"');
    const double start = processStartTime();
    if (start >= 0) {
        w.head("process_start_time_seconds", "gauge",
               "Start time of the process since the epoch, in seconds.");
        w.value("process_start_time_seconds", start);
    }
    const double resident = residentMemoryBytes();
    if (resident >= 0) {
        w.head("process_resident_memory_bytes", "gauge", "Resident memory of the process, in bytes.");
        w.value("process_resident_memory_bytes", resident);
    }
    return w.text;
}
