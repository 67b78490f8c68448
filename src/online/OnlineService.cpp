/*
 * Runs the main window's connect command against the maker's server, then the news and image work
 * that follows from it. Service requests use one OnlineHttp client and images use a second one
 * with a shorter timeout; both share a cookie jar and take their proxy from the window's proxy
 * values before each request. The connect command loads the service directory and then the news
 * list, and showNews, newsTextUrl and GetHTTPImage work from those lists. The window's isNoTarvo
 * and isTarvoConnect flags are shared by reference and gate every request as well as the button
 * state.
 */
#include "online/OnlineService.h"

#include "base/NetworkErrorText.h"

#include "base/UserPrompt.h"
#include "config/Registry.h"
#include "online/OnlineProxy.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

#include <stdexcept>

namespace {
const QString kImagePrefix = QStringLiteral(":/HTMLIMG/");

QUrl addressUrl(const QString& address) { return QUrl(address.trimmed(), QUrl::TolerantMode); }
} // namespace

OnlineService::OnlineService(bool& noTarvo, bool& tarvoConnect, RegistrySettings::MainFormExtras& values,
                             Registry& registry, QObject* parent)
    : QObject(parent), isNoTarvo(noTarvo), isTarvoConnect(tarvoConnect), proxyValues(values), m_registry(registry),
      m_cookies(new QNetworkCookieJar(this)), m_http(new OnlineHttp(m_cookies, this)),
      m_image(new OnlineHttp(m_cookies, this)) {
    m_image->setTimeout(kImageTimeoutMs);
    // Images come from the maker's server only, also after a redirect.
    m_image->setSameOriginRedirects(true);
}

OnlineService::~OnlineService() = default;

void OnlineService::setTimeout(int milliseconds) {
    m_http->setTimeout(milliseconds);
    // Example: 30000 gives the service client 30000 and the image client 15000; 5000 gives both
    // 5000.
    m_image->setTimeout(qMin(milliseconds, kImageTimeoutMs));
}

QUrl OnlineService::serverUrl(const QString& path) const {
    QString base = m_server.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + path, QUrl::TolerantMode);
}

QString OnlineService::text(const char* ukrainian, const char* russian) const {
    // Any language value other than 1 picks the Ukrainian text.
    return QString::fromUtf8(m_lang == 1 ? russian : ukrainian);
}

void OnlineService::FillHTTPReq(QNetworkAccessManager& client) const { OnlineProxy::FillHTTPReq(client, proxyValues); }

void OnlineService::firstShow() {
    // With both flags true, buttonState enables the button with the connect caption.
    isNoTarvo = true;
    isTarvoConnect = true;
    emit stateChanged();
}

OnlineService::ButtonState OnlineService::buttonState() const {
    if (isNoTarvo || !isTarvoConnect)
        return {true, text("Підключення до мережевого сервісу WWW ZQOffice", "Подключение к сетевому сервису WWW ZQOffice")};
    return {false, text("Підключено до мережевого сервісу WWW ZQOffice", "Подключено к сетевому сервису WWW ZQOffice")};
}

void OnlineService::TarvoInitLargeButtonClick(const std::function<bool()>& proxyDialog, UserPrompt& prompt) {
    // Keeps a second command from starting while one runs; m_connecting is cleared only at the end
    // of this method.
    if (m_connecting) return;
    m_connecting = true;
    m_cancelled = false;
    // isNoTarvo is cleared so that loadServiceDirectory sends its request; isTarvoConnect becomes
    // true again only when the directory loads.
    isNoTarvo = false;
    isTarvoConnect = false;
    emit stateChanged();
    if (loadServiceDirectory()) {
        loadNewsList();
    } else {
        // A cancelled wait ends the command: the user knows why nothing came.
        while (!isNoTarvo && !m_cancelled) {
            // Without a dialog function the loop ends at once. The dialog may set isNoTarvo (a
            // ticked "not to use"), which ends the loop even after a confirmation.
            const bool confirmed = proxyDialog ? proxyDialog() : false;
            if (!confirmed || isNoTarvo) break;
            if (loadServiceDirectory()) {
                loadNewsList();
                break;
            }
            // A cancelled request or a ticked "not to use" ends the loop without the retry prompt.
            if (isNoTarvo || m_cancelled) break;
            // m_lastError holds the failing request's error text or the wrong-answer text; it is
            // HTML-escaped because the prompt text is HTML.
            const QString reason =
                m_lastError.isEmpty()
                    ? QString()
                    : text("<br>Причина: ", "<br>Причина: ") + m_lastError.toHtmlEscaped() + QStringLiteral("<br>");
            const int answer = prompt.ask(
                text("<font size=\"2\">Увага!<br>Відсутнє підключення до мережевого сервісу WWW ZQOffice, ",
                     "<font size=\"2\">Внимание!<br>Отсутсвует подключение к сетевому сервису WWW ZQOffice, ") +
                    reason + text("підключитися ще раз?", "подключиться еще раз?"),
                MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
            // Only "Так" tries again: "Ні", Escape or a closed dialog end it.
            if (answer != mrYes) break;
        }
    }
    // Every path reaches this point, so the guard is cleared and the window redraws the button
    // from the final flags.
    m_connecting = false;
    emit stateChanged();
}

void OnlineService::cancelRequest() {
    // Only a running request can be cancelled; otherwise m_cancelled is left alone, so a later
    // command is not stopped by a stray click.
    if (!m_http->busy()) return;
    m_cancelled = true;
    m_http->cancel();
}

OnlineHttp::Answer OnlineService::request(const QString& what, const QUrl& address) {
    // The proxy is set before each request, so values changed in the proxy dialog apply to the
    // next attempt.
    FillHTTPReq(m_http->client());
    emit requestStarted(what, address, m_http->timeout());
    const OnlineHttp::Answer answer = m_http->get(address);
    emit requestEnded();
    // Records a cancelled answer however it was cancelled, so the connect loop stops without
    // asking.
    if (answer.cancelled) m_cancelled = true;
    return answer;
}

bool OnlineService::loadServiceDirectory() {
    // Cleared first, so any failure leaves an empty directory, and loadNewsList, showNews and
    // newsTextUrl then find no services.
    TarvoServiceList.clear();
    m_lastError.clear();
    // The user chose not to use the service: nothing goes out.
    if (isNoTarvo) return false;
    const OnlineHttp::Answer answer =
        request(text("Отримання переліку сервісів", "Получение перечня сервисов"),
                serverUrl(QLatin1String(DirectoryPath)));
    if (!answer.ok) {
        m_lastError = answer.error;
        return false;
    }
    const QString xml = OnlineXml::decodeAnswer(answer.body);
    const QString wrongAnswer =
        text("сервер відповів не переліком сервісів", "сервер ответил не перечнем сервисов");
    // An answer without an empty ERROR element counts as wrong, including one that reports an
    // error.
    if (!OnlineXml::isValidAnswer(xml)) {
        m_lastError = wrongAnswer;
        return false;
    }
    try {
        TarvoServiceList = OnlineXml::parseServiceDirectory(xml);
    } catch (const std::exception&) {
        TarvoServiceList.clear();
        m_lastError = wrongAnswer;
        return false;
    }
    // Only success sets the flag; a failure leaves it as the caller set it, which is false during
    // the connect command.
    isTarvoConnect = true;
    return true;
}

void OnlineService::loadNewsList() {
    TarvoNewsList.clear();
    // Returns with an empty list when not connected, when the service is turned off, or when the
    // directory has no News entry.
    if (!isTarvoConnect || isNoTarvo || !OnlineXml::hasService(TarvoServiceList, QStringLiteral("News"))) return;
    const QUrl address =
        serverUrl(QString()).resolved(addressUrl(OnlineXml::serviceAddress(TarvoServiceList, QStringLiteral("News"))));
    const OnlineHttp::Answer answer = request(text("Отримання новин", "Получение новостей"), address);
    if (!answer.ok) return;
    const QString xml = OnlineXml::decodeAnswer(answer.body);
    if (!OnlineXml::isValidAnswer(xml)) return;
    // The parse result is ignored, so items read before a parse error stay in the list.
    OnlineXml::parseNewsList(xml, TarvoNewsList);
}

QUrl OnlineService::newsTextUrl(const QString& id) const {
    const QString base = OnlineXml::serviceAddress(TarvoServiceList, QStringLiteral("NewsText")).trimmed();
    // Example: a NewsText entry "/news.htm" and id "17" give the server's "/news.htm?NewsID=17";
    // the id is appended as it stands.
    return serverUrl(QString()).resolved(addressUrl(base + QStringLiteral("?NewsID=") + id));
}

void OnlineService::showNews(const std::function<void(const TTarvoNews&, const QUrl&)>& showWindow) {
    // A second request while news windows are open waits for none of them.
    if (m_showingNews || isNoTarvo) return;
    if (!OnlineXml::hasService(TarvoServiceList, QStringLiteral("NewsText"))) return;
    m_showingNews = true;
    // The windows are modal and let events run: work on a copy of the list.
    const TarvoNewsItems items = TarvoNewsList;
    for (const TarvoNewsEntry& entry : items) {
        const TTarvoNews& news = entry.news;
        // Rule 2 shows every time and is never marked as seen.
        if (news.JWar == 2) {
            if (showWindow) showWindow(news, newsTextUrl(entry.id));
            continue;
        }
        const QString mark = QStringLiteral("News-") + QString::number(news.JID);
        // Items already marked are skipped. Otherwise rule 1 shows once and rule 0 is only marked,
        // so neither comes up again. The mark is written even when no showWindow is given.
        if (m_registry.readBool(RegistryNames::MainForm, mark, false)) continue;
        if (news.JWar > 0 && showWindow) showWindow(news, newsTextUrl(entry.id));
        m_registry.writeBool(RegistryNames::MainForm, mark, true);
        // Synced after each item, so its mark is stored before the next window opens.
        m_registry.sync();
    }
    m_showingNews = false;
}

QString OnlineService::builtInImageName(const QString& url) {
    QString name = url;
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    return name.toUpper();
}

QByteArray OnlineService::builtInImage(const QString& name) {
    // An empty name returns nothing without opening any resource.
    if (name.isEmpty()) return {};
    QFile file(kImagePrefix + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList OnlineService::builtInImageNames() {
    return QDir(kImagePrefix).entryList(QDir::Files, QDir::Name);
}

bool OnlineService::GetHTTPImage(const QString& url, const QString& baseAddress, QIODevice& stream) {
    // Built-in images are served first and need no connection.
    const QByteArray builtIn = builtInImage(builtInImageName(url));
    if (!builtIn.isEmpty()) {
        stream.write(builtIn);
        return true;
    }
    if (!isTarvoConnect || isNoTarvo) return false;
    QUrl address = addressUrl(url);
    // A relative address with a base resolves against that base. Without a base it stays relative,
    // has no scheme, and is refused below.
    if (address.isRelative() && !baseAddress.trimmed().isEmpty()) address = addressUrl(baseAddress).resolved(address);
    // Only web addresses go out; a relative address without a base stays here.
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    // A view names pictures of any address; only the maker's own web server
    // is asked for them (no request to a host the news text chose).
    if (address.host().compare(serverUrl(QString()).host(), Qt::CaseInsensitive) != 0 || address.host().isEmpty())
        return false;
    FillHTTPReq(m_image->client());
    // Counts every request sent, whether or not it succeeds.
    ++m_imageRequests;
    const OnlineHttp::Answer answer = m_image->get(address, false);
    // An empty body counts as failure, so nothing is written to the stream.
    if (!answer.ok || answer.body.isEmpty()) return false;
    stream.write(answer.body);
    return true;
}

OnlineService::ProxyDialogValues OnlineService::proxyDialogValues() const {
    ProxyDialogValues v;
    // The user's proxy fills both fields; only when it is empty are the system host and port
    // shown.
    if (!proxyValues.tarvoProxy.isEmpty()) {
        v.server = proxyValues.tarvoProxy;
        v.port = proxyValues.tarvoProxyPort;
    } else {
        const OnlineProxy::HostPort system = OnlineProxy::parseProxyServer(OnlineProxy::systemProxyServer());
        v.server = system.host;
        v.port = system.portText;
    }
    v.user = proxyValues.tarvoProxyUser;
    v.password = proxyValues.tarvoProxyPass;
    // The "not to use" tick always starts cleared.
    v.noTarvo = false;
    return v;
}

void OnlineService::applyProxyDialog(const ProxyDialogValues& values, bool confirmed) {
    if (confirmed) {
        proxyValues.tarvoProxy = values.server.trimmed();
        // Normalised through portOf: " 8080 " becomes "8080", while blank or "abc" become "80". A
        // confirmed server therefore always has a port text, and resolve uses it.
        proxyValues.tarvoProxyPort = QString::number(OnlineProxy::portOf(values.port));
        proxyValues.tarvoProxyUser = values.user.trimmed();
        proxyValues.tarvoProxyPass = values.password.trimmed();
    }
    // Applied whether or not the dialog was confirmed.
    if (values.noTarvo) isNoTarvo = true;
}

OnlineService::TestResult OnlineService::testConnection(const ProxyDialogValues& values, OnlineHttp& client) const {
    const QString host = values.server.trimmed();
    const QString port = values.port.trimmed();
    // Uses only the dialog's values, not the stored ones, so a setting can be tried before it is
    // kept; a blank host or port tests without a proxy.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!host.isEmpty() && !port.isEmpty()) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, host, OnlineProxy::portOf(port));
        if (!values.user.trimmed().isEmpty()) {
            proxy.setUser(values.user.trimmed());
            proxy.setPassword(values.password.trimmed());
        }
    }
    // The proxy goes on the caller's client, not on the service's own clients.
    client.client().setProxy(proxy);
    const OnlineHttp::Answer answer = client.get(serverUrl(QLatin1String(TestPath)));
    if (answer.cancelled) return {false, answer.error, true};
    if (answer.ok && answer.status == 200 && !answer.body.isEmpty())
        return {true, text("<font size=\"2\">Тест приєднання до WWW ZQOffice проведен успішно.",
                           "<font size=\"2\">Тест соединения с WWW ZQOffice проведен успешно.")};
    QString reason = answer.error;
    // The reason comes from the client's error text; failing that, the HTTP status text when the
    // status is not 200; failing that, the empty-answer text. For example, a 404 without error
    // text gives fromHttpStatus(404).
    if (reason.isEmpty())
        reason = answer.status != 200 ? NetworkErrorText::fromHttpStatus(answer.status, QString())
                                      : text("Порожня відповідь сервера", "Пустой ответ сервера");
    return {false, text("<font size=\"2\">Помилка приєднання до WWW ZQOffice.<br>Детальна інформація:<br>",
                        "<font size=\"2\">Ошибка соединения с WWW ZQOffice.<br>Детальная информация:<br>") +
                       reason.toHtmlEscaped()};
}
