#include "data/fb/FbServiceManager.h"

#include "data/fb/FbCall.h"

#include <vector>

using Firebird::IService;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

FbServiceManager::FbServiceManager(std::shared_ptr<FbClient> client, QString host, QString user,
                                   QString password)
    : m_client(std::move(client)), m_host(std::move(host)), m_user(std::move(user)),
      m_password(std::move(password)) {}

namespace {
struct Xpb {
    IXpbBuilder* b = nullptr;
    ~Xpb() {
        if (b) b->dispose();
    }
};

// One attachment to the service manager for the duration of a run.
class ServiceSession {
public:
    ServiceSession(FbClient& c, const QString& host, const QString& user, const QString& password) : m_c(c) {
        const QByteArray name = FbServiceManager::serviceName(host).toUtf8();
        m_svc = fbcall::run(c, [&](ThrowStatusWrapper* st) {
            Xpb spb{c.util()->getXpbBuilder(st, IXpbBuilder::SPB_ATTACH, nullptr, 0)};
            if (!user.isEmpty()) spb.b->insertString(st, isc_spb_user_name, user.toUtf8().constData());
            if (!password.isEmpty()) spb.b->insertString(st, isc_spb_password, password.toUtf8().constData());
            Firebird::IProvider* prov = c.provider();
            struct Rel {
                Firebird::IProvider* p;
                ~Rel() { p->release(); }
            } rel{prov};
            return prov->attachServiceManager(st, name.constData(), spb.b->getBufferLength(st),
                                              spb.b->getBuffer(st));
        });
    }
    ~ServiceSession() {
        try {
            fbcall::run(m_c, [&](ThrowStatusWrapper* st) { m_svc->detach(st); });
        } catch (const FbError&) {
            m_svc->release();
        }
    }
    IService* svc() const { return m_svc; }

    // Starts the action built by `fill` and passes every output line on.
    template <class Fill> void runAction(Fill&& fill, const FbServiceManager::LineHandler& onLine) {
        fbcall::run(m_c, [&](ThrowStatusWrapper* st) {
            Xpb req{m_c.util()->getXpbBuilder(st, IXpbBuilder::SPB_START, nullptr, 0)};
            fill(st, req.b);
            m_svc->start(st, req.b->getBufferLength(st), req.b->getBuffer(st));
            const unsigned char want[] = {isc_info_svc_line};
            // The buffer length travels as 16 bits: stay well below 64 KB.
            std::vector<unsigned char> out(32000);
            for (;;) {
                m_svc->query(st, 0, nullptr, sizeof want, want, unsigned(out.size()), out.data());
                if (out[0] != isc_info_svc_line) break;
                const unsigned len = unsigned(fbcall::littleEndian(&out[1], 2) & 0xFFFF);
                if (len == 0) // an empty line: the action has finished
                    break;
                if (onLine)
                    onLine(QString::fromUtf8(reinterpret_cast<const char*>(out.data() + 3), int(len)));
            }
        });
    }

private:
    FbClient& m_c;
    IService* m_svc = nullptr;
};
} // namespace

QString FbServiceManager::serviceName(const QString& host) {
    const QString h = host.trimmed();
    if (h.isEmpty()) return QStringLiteral("service_mgr");
    // "\\server": the named-pipe form of the server's name
    if (h.startsWith(QLatin1String("\\\\"))) return h + QStringLiteral("\\service_mgr");
    return h + QStringLiteral(":service_mgr");
}

void FbServiceManager::backup(const QString& database, const QString& backupFile, const BackupOptions& o,
                              const LineHandler& onLine) {
    ServiceSession s(*m_client, m_host, m_user, m_password);
    s.runAction(
        [&](ThrowStatusWrapper* st, IXpbBuilder* req) {
            req->insertTag(st, isc_action_svc_backup);
            req->insertString(st, isc_spb_dbname, database.toUtf8().constData());
            req->insertString(st, isc_spb_bkp_file, backupFile.toUtf8().constData());
            if (o.verbose) req->insertTag(st, isc_spb_verbose);
            int opts = 0;
            if (o.ignoreChecksums) opts |= isc_spb_bkp_ignore_checksums;
            if (o.ignoreLimbo) opts |= isc_spb_bkp_ignore_limbo;
            if (o.metadataOnly) opts |= isc_spb_bkp_metadata_only;
            if (o.noGarbageCollect) opts |= isc_spb_bkp_no_garbage_collect;
            if (o.oldDescriptions) opts |= isc_spb_bkp_old_descriptions;
            if (o.nonTransportable) opts |= isc_spb_bkp_non_transportable;
            if (o.convertExternalTables) opts |= isc_spb_bkp_convert;
            if (opts) req->insertInt(st, isc_spb_options, opts);
        },
        onLine);
}

void FbServiceManager::restore(const QString& backupFile, const QString& database, const RestoreOptions& o,
                               const LineHandler& onLine) {
    ServiceSession s(*m_client, m_host, m_user, m_password);
    s.runAction(
        [&](ThrowStatusWrapper* st, IXpbBuilder* req) {
            req->insertTag(st, isc_action_svc_restore);
            req->insertString(st, isc_spb_bkp_file, backupFile.toUtf8().constData());
            req->insertString(st, isc_spb_dbname, database.toUtf8().constData());
            if (o.pageSize > 0) req->insertInt(st, isc_spb_res_page_size, o.pageSize);
            if (o.verbose) req->insertTag(st, isc_spb_verbose);
            int opts = o.replace ? isc_spb_res_replace : isc_spb_res_create;
            if (o.deactivateIndexes) opts |= isc_spb_res_deactivate_idx;
            if (o.noShadow) opts |= isc_spb_res_no_shadow;
            if (o.noValidity) opts |= isc_spb_res_no_validity;
            if (o.oneAtATime) opts |= isc_spb_res_one_at_a_time;
            if (o.useAllSpace) opts |= isc_spb_res_use_all_space;
            req->insertInt(st, isc_spb_options, opts);
        },
        onLine);
}

void FbServiceManager::repair(const QString& database, const RepairOptions& o, const LineHandler& onLine) {
    ServiceSession s(*m_client, m_host, m_user, m_password);
    s.runAction(
        [&](ThrowStatusWrapper* st, IXpbBuilder* req) {
            req->insertTag(st, isc_action_svc_repair);
            req->insertString(st, isc_spb_dbname, database.toUtf8().constData());
            int opts = 0;
            switch (o.mode) {
            case RepairMode::Validate:
                // validate and mend are separate runs: the server refuses them together
                opts = isc_spb_rpr_validate_db;
                if (o.readOnlyValidation) opts |= isc_spb_rpr_check_db;
                break;
            case RepairMode::Mend:
                opts = isc_spb_rpr_mend_db;
                break;
            case RepairMode::Sweep:
                opts = isc_spb_rpr_sweep_db;
                break;
            }
            if (o.mode != RepairMode::Sweep) {
                if (o.full) opts |= isc_spb_rpr_full;
                if (o.ignoreChecksum) opts |= isc_spb_rpr_ignore_checksum;
            }
            if (o.killShadows) opts |= isc_spb_rpr_kill_shadows;
            req->insertInt(st, isc_spb_options, opts);
        },
        onLine);
}

QString FbServiceManager::serverVersion() {
    ServiceSession s(*m_client, m_host, m_user, m_password);
    return fbcall::run(*m_client, [&](ThrowStatusWrapper* st) {
        const unsigned char want[] = {isc_info_svc_server_version};
        std::vector<unsigned char> out(4096);
        s.svc()->query(st, 0, nullptr, sizeof want, want, unsigned(out.size()), out.data());
        if (out[0] != isc_info_svc_server_version) return QString();
        const unsigned len = unsigned(fbcall::littleEndian(&out[1], 2) & 0xFFFF);
        return QString::fromUtf8(reinterpret_cast<const char*>(out.data() + 3), int(len));
    });
}
