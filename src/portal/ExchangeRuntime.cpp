#include "portal/ExchangeRuntime.h"

#include "config/SettingKeys.h"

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
    const TSystemDescription* storePtr = &store;
    // The portal client's lines trace the answers of the exchange: information.
    m_portal = std::make_unique<PortalClient>([storePtr] { return settingsFrom(*storePtr); },
                                              [log](const QString& line) {
                                                  if (log) log(LogSeverity::Info, line, {});
                                              });
    ExchangeService::Environment env;
    env.database = &database;
    env.store = storePtr;
    env.portal = m_portal.get();
    env.log = std::move(log);
    env.warn = std::move(warn);
    m_service = std::make_unique<ExchangeService>(std::move(env));
}

ExchangeRuntime::~ExchangeRuntime() = default;
