#include "data/fb/FbClient.h"

#include "data/fb/FbCall.h"
#include "data/fb/IcuLibraryProbe.h"

#include <QHash>
#include <QLibrary>
#include <QStringList>
#include <mutex>
#include <vector>

namespace {
using GetMaster = Firebird::IMaster* (*)();

// Connections may be opened on more than one thread (the window's first
// attachment is made on a worker while the window is built).
struct Registry {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<FbClient>> clients;
    // Loaded libraries stay loaded for the life of the process: objects of
    // the client may be in use anywhere, so they are never unloaded.
    std::vector<std::unique_ptr<QLibrary>> libraries;
};

Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

std::shared_ptr<FbClient> FbClient::load(const QString& path) {
    const QString key = path.trimmed();
    Registry& reg = registry();
    const std::lock_guard<std::mutex> lock(reg.mutex);
    if (auto it = reg.clients.constFind(key); it != reg.clients.constEnd()) return it.value();

    // The engine it brings probes for the ICU library by name: the folders
    // are read now, once (IcuLibraryProbe.h).
    IcuLibraryProbe::installed();
    auto lib = key.isEmpty() ? std::make_unique<QLibrary>(QStringLiteral("fbclient"), 2)
                             : std::make_unique<QLibrary>(key);
    if (!lib->load()) {
        throw FbError(QStringLiteral("Не вдалося завантажити клієнтську бібліотеку Firebird \"%1\": %2")
                          .arg(key.isEmpty() ? QStringLiteral("fbclient") : key, lib->errorString()));
    }
    auto get = reinterpret_cast<GetMaster>(lib->resolve("fb_get_master_interface"));
    Firebird::IMaster* master = get ? get() : nullptr;
    if (!master) {
        throw FbError(QStringLiteral("Бібліотека \"%1\" не є клієнтською бібліотекою Firebird 3 або новішої")
                          .arg(lib->fileName()));
    }
    std::shared_ptr<FbClient> client(new FbClient);
    client->m_master = master;
    client->m_path = lib->fileName();
    reg.libraries.push_back(std::move(lib));
    reg.clients.insert(key, client);
    return client;
}

void FbClient::shutdownAll(unsigned timeoutMs) {
    std::vector<std::shared_ptr<FbClient>> clients;
    {
        Registry& reg = registry();
        const std::lock_guard<std::mutex> lock(reg.mutex);
        clients.assign(reg.clients.cbegin(), reg.clients.cend());
    }
    for (const std::shared_ptr<FbClient>& c : clients) {
        try {
            fbcall::run(*c, [&](Firebird::ThrowStatusWrapper* st) {
                Firebird::IProvider* prov = c->provider();
                struct Rel {
                    Firebird::IProvider* p;
                    ~Rel() { p->release(); }
                } rel{prov};
                prov->shutdown(st, timeoutMs, fb_shutrsn_app_stopped);
            });
        } catch (const FbError&) {
        }
    }
}

Firebird::IUtil* FbClient::util() const {
    return m_master->getUtilInterface();
}

Firebird::IProvider* FbClient::provider() const {
    return m_master->getDispatcher();
}

unsigned FbClient::clientVersion() const {
    return util()->getClientVersion();
}

namespace fbcall {
FbError errorFromStatus(FbClient& client, const Firebird::IStatus* status) {
    char buf[8192] = {};
    client.util()->formatStatus(buf, sizeof buf - 1, const_cast<Firebird::IStatus*>(status));
    QString text = QString::fromUtf8(buf).trimmed();
    const intptr_t* errors = const_cast<Firebird::IStatus*>(status)->getErrors();
    long code = 0;
    if (errors && errors[0] == isc_arg_gds) code = long(errors[1]);
    // The system's own error number ("No such file", "Permission denied")
    // lets a caller tell the reasons apart without reading the text.
    int osError = 0;
    for (const intptr_t* p = errors; p && *p != isc_arg_end && osError == 0;) {
        switch (*p) {
        case isc_arg_unix:
        case isc_arg_win32:
            osError = int(p[1]);
            p += 2;
            break;
        case isc_arg_cstring:
            p += 3;
            break;
        default:
            p += 2;
            break;
        }
    }
    if (text.isEmpty()) text = QStringLiteral("Помилка Firebird %1").arg(code);
    return FbError(text, code, osError);
}
} // namespace fbcall
