#pragma once

#include "portal/ExchangeService.h"
#include "portal/PortalClient.h"

#include <functional>
#include <memory>

class FbDatabase;
class TSystemDescription;

// The exchange as the program runs it: a portal client that reads its
// address and proxy from the settings store before every request, and the
// service over the connector database. Shared by the window and the
// headless service.
class ExchangeRuntime {
public:
    using Log = std::function<void(LogSeverity, const QString&, const LogFields&)>;
    ExchangeRuntime(FbDatabase& database, const TSystemDescription& store, Log log,
                    std::function<void(const QString&)> warn);
    ~ExchangeRuntime();

    PortalClient& portal() { return *m_portal; }
    ExchangeService& service() { return *m_service; }

    // The portal settings the store holds now.
    static PortalSettings settingsFrom(const TSystemDescription& store);

private:
    std::unique_ptr<PortalClient> m_portal;
    std::unique_ptr<ExchangeService> m_service;
};
