/*
 * Builds the exchange from the settings store: a portal client whose settings come from a cached
 * lookup, and an ExchangeService given the database, the store, that client and the callbacks. The
 * client is made first so the service's environment can point at it, and the runtime owns both.
 */
#include "portal/ExchangeRuntime.h"

#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"

#include <memory>

using SettingKeys::Key;

PortalSettings ExchangeRuntime::settingsFrom(const TSystemDescription& store) {
    PortalSettings s;
    s.serviceAddress = SettingKeys::getString(&store, Key::ZQC_SRV_ADR);
    s.proxyServer = SettingKeys::getString(&store, Key::ZQC_ProxyServ);
    s.proxyPort = SettingKeys::getString(&store, Key::ZQC_ProxyPort);
    s.proxyUser = SettingKeys::getString(&store, Key::ZQC_ProxyUser);
    s.proxyPassword = SettingKeys::getString(&store, Key::ZQC_ProxyPass);
    return s;
}

ExchangeRuntime::ExchangeRuntime(FbDatabase& database, const TSystemDescription& store, Log log,
                                 std::function<void(const QString&)> warn) {
    // Only the store's address is kept, so the store must outlive this runtime.
    const TSystemDescription* storePtr = &store;
    // Read before every request, so a change applies to the next message;
    // looked up again only when the store changed.
    auto cached = std::make_shared<std::pair<quint64, PortalSettings>>(~quint64(0), PortalSettings{});
    // The cache starts at revision ~0, so the first call reads the store; later calls read it
    // again only when the revision differs from the one last read.
    const auto settings = [storePtr, cached] {
        if (cached->first != storePtr->revision()) {
            cached->second = settingsFrom(*storePtr);
            cached->first = storePtr->revision();
        }
        return cached->second;
    };
    // The portal client's lines trace the answers of the exchange: information.
    m_portal = std::make_unique<PortalClient>(settings, [log](const QString& line) {
        // An empty log function is never called.
        if (log) log(LogSeverity::Info, line, {});
    });
    ExchangeService::Environment env;
    env.database = &database;
    env.store = storePtr;
    env.portal = m_portal.get();
    // Moving `log` here is safe because the client's lambda already holds its own copy.
    env.log = std::move(log);
    env.warn = std::move(warn);
    m_service = std::make_unique<ExchangeService>(std::move(env));
}

ExchangeRuntime::~ExchangeRuntime() = default;
