#pragma once

#include <QString>
#include <memory>

namespace Firebird {
class IMaster;
class IUtil;
class IProvider;
} // namespace Firebird

// One loaded Firebird client library. Loaded at run time with QLibrary and
// used only through fb_get_master_interface. Instances are shared and live
// until the end of the process (a client library is never unloaded).
class FbClient {
public:
    // The library at `path` (a file path, or a bare name resolved by the
    // system's library search). An empty path means the system's fbclient.
    // Throws FbError with a Ukrainian text when it cannot be loaded.
    static std::shared_ptr<FbClient> load(const QString& path = QString());

    Firebird::IMaster* master() const { return m_master; }
    Firebird::IUtil* util() const;
    // A new provider reference; the caller releases it.
    Firebird::IProvider* provider() const;
    // major << 8 | minor of the client library, e.g. 0x300.
    unsigned clientVersion() const;
    QString libraryPath() const { return m_path; }
    // Ends every attachment and service of every loaded client library and
    // stops the in-process engines, waiting up to `timeoutMs`. For a process
    // about to exit after embedded work: engine threads must not outlive
    // main(). Errors are ignored.
    static void shutdownAll(unsigned timeoutMs = 5000);

private:
    FbClient() = default;
    Firebird::IMaster* m_master = nullptr;
    QString m_path;
};
