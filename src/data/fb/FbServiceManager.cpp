#include "data/fb/FbServiceManager.h"

#include "base/FatalSignal.h"
#include "data/fb/FbCall.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using Firebird::IService;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

FbServiceManager::FbServiceManager(std::shared_ptr<FbClient> client, QString host, QString user,
                                   QString password)
    : m_client(std::move(client)), m_host(std::move(host)), m_user(std::move(user)),
      m_password(std::move(password)) {}

namespace {
// How long the end of a service is asked for after its output ended (5 ms
// apart): far more than the engine ever needs, and still a bound.
constexpr int kEndPolls = 2000;

QString& embeddedHelper() {
    static QString program;
    return program;
}

struct Xpb {
    IXpbBuilder* b = nullptr;
    ~Xpb() {
        if (b) b->dispose();
    }
};

// What one query of a running action answered: a line of its output, and
// how many bytes of the sent backup it waits for.
struct ServiceReply {
    bool hasLine = false;
    QByteArray line;
    bool notReady = false; // no line yet, the action still runs
    unsigned bytesWanted = 0;

    static ServiceReply read(const std::vector<unsigned char>& out) {
        ServiceReply r;
        size_t i = 0;
        while (i < out.size()) {
            const unsigned char item = out[i++];
            if (item == isc_info_end) break;
            if (item == isc_info_svc_line) {
                if (i + 2 > out.size()) break;
                const size_t len = size_t(fbcall::littleEndian(&out[i], 2) & 0xFFFF);
                i += 2;
                if (i + len > out.size()) break;
                r.hasLine = true;
                r.line = QByteArray(reinterpret_cast<const char*>(out.data() + i), qsizetype(len));
                i += len;
            } else if (item == isc_info_svc_stdin) {
                if (i + 4 > out.size()) break;
                r.bytesWanted = unsigned(fbcall::littleEndian(&out[i], 4));
                i += 4;
            } else if (item == isc_info_data_not_ready || item == isc_info_svc_timeout ||
                       item == isc_info_truncated) {
                r.notReady = r.notReady || item == isc_info_data_not_ready;
            } else {
                break; // nothing else was asked for
            }
        }
        return r;
    }
};

// The backup file a restore sends, read piece by piece as the action asks.
class SentBackup {
public:
    explicit SentBackup(const QString& path) : m_file(path) {
        // A regular file only: a pipe or a device could send for ever or never.
        if (!QFileInfo(path).isFile() || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
            m_file.isSequential()) {
            throw FbError(QStringLiteral("Файл BackUp %1 не відкривається для читання: %2")
                              .arg(path, m_file.errorString()));
        }
    }
    // The next send block: at most `wanted` bytes of the file as one line
    // item; an empty one once the file has ended, which ends the action's
    // reading.
    void nextBlock(unsigned wanted, std::vector<unsigned char>& send) {
        // The whole block's length travels as 16 bits.
        const qint64 n = std::min<qint64>(wanted, kMaxSentBytes);
        send.resize(size_t(n) + 4);
        const qint64 got = m_file.read(reinterpret_cast<char*>(send.data() + 3), n);
        if (got < 0)
            throw FbError(QStringLiteral("Файл BackUp %1 не прочитано: %2")
                              .arg(m_file.fileName(), m_file.errorString()));
        if (got == 0) m_ended = true;
        send[0] = isc_info_svc_line;
        send[1] = static_cast<unsigned char>(got & 0xFF);
        send[2] = static_cast<unsigned char>((got >> 8) & 0xFF);
        send[size_t(got) + 3] = isc_info_end;
        send.resize(size_t(got) + 4);
    }
    // Whether the action asked for more after the last byte.
    bool ended() const { return m_ended; }

private:
    static constexpr qint64 kMaxSentBytes = 60000;
    QFile m_file;
    bool m_ended = false;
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

    // Starts the action of the request `spb` and passes every output line
    // on; returns when the service has ended. `sent`: the backup whose
    // bytes the action asks for, if any.
    void runAction(const QByteArray& spb, const FbServiceManager::LineHandler& onLine,
                   SentBackup* sent = nullptr) {
        fbcall::run(m_c, [&](ThrowStatusWrapper* st) {
            m_svc->start(st, unsigned(spb.size()), reinterpret_cast<const unsigned char*>(spb.constData()));
            // With a backup to send, every query also asks whether the
            // action waits for bytes of it.
            const unsigned char want[] = {isc_info_svc_line, isc_info_svc_stdin};
            const unsigned wantSize = sent ? 2 : 1;
            // The buffer length travels as 16 bits: stay well below 64 KB.
            std::vector<unsigned char> out(32000);
            std::vector<unsigned char> send;
            for (;;) {
                m_svc->query(st, unsigned(send.size()), send.empty() ? nullptr : send.data(), wantSize, want,
                             unsigned(out.size()), out.data());
                send.clear();
                const ServiceReply reply = ServiceReply::read(out);
                if (!reply.line.isEmpty() && onLine) onLine(QString::fromUtf8(reply.line));
                if (sent && reply.bytesWanted > 0) {
                    sent->nextBlock(reply.bytesWanted, send);
                    continue;
                }
                // An empty line that is not a wait: the action has finished its output.
                if (!reply.hasLine || (reply.line.isEmpty() && !reply.notReady)) break;
            }
            // The end of the output is not the end of the service's thread.
            // Detaching (and, later, the engine's shutdown) while that thread
            // is still on its way out lets the engine free what the thread is
            // still using: ask until the service says it no longer runs.
            const unsigned char running[] = {isc_info_svc_running};
            for (int i = 0; i < kEndPolls; ++i) {
                m_svc->query(st, 0, nullptr, sizeof running, running, unsigned(out.size()), out.data());
                if (out[0] != isc_info_svc_running || fbcall::littleEndian(&out[1], 4) == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

private:
    FbClient& m_c;
    IService* m_svc = nullptr;
};
// The request block of an action, as the service's start() takes it.
template <class Fill> QByteArray buildRequest(FbClient& c, Fill&& fill) {
    return fbcall::run(c, [&](ThrowStatusWrapper* st) {
        Xpb req{c.util()->getXpbBuilder(st, IXpbBuilder::SPB_START, nullptr, 0)};
        fill(st, req.b);
        return QByteArray(reinterpret_cast<const char*>(req.b->getBuffer(st)),
                          int(req.b->getBufferLength(st)));
    });
}

// What the child writes on its standard output, one record a line: "L" and
// a line of the service's output, "E" with the error's code and text, "OK"
// at a successful end. Texts travel as Base64, so nothing in them can end a
// record early.
constexpr char kLine = 'L';
constexpr char kError = 'E';
const QByteArray kDone = QByteArrayLiteral("OK");

// Where the child's records go: its standard output, until childMain()
// moves them to a descriptor of their own.
FILE* g_records = stdout;

void writeRecord(const QByteArray& record) {
    std::fwrite(record.constData(), 1, size_t(record.size()), g_records);
    std::fputc('\n', g_records);
    std::fflush(g_records);
}
} // namespace

void FbServiceManager::setEmbeddedServiceHelper(const QString& program) {
    embeddedHelper() = program;
}

QString FbServiceManager::embeddedServiceHelper() {
    return embeddedHelper();
}

void FbServiceManager::run(const QByteArray& request, const LineHandler& onLine, const QString& during,
                           const QString& sent) {
    if (m_host.trimmed().isEmpty() && !embeddedHelper().isEmpty()) {
        runInChild(request, onLine, during, sent);
        return;
    }
    std::optional<SentBackup> backup;
    if (!sent.isEmpty()) backup.emplace(sent);
    ServiceSession s(*m_client, m_host, m_user, m_password);
    try {
        s.runAction(request, onLine, backup ? &*backup : nullptr);
    } catch (const FbError& e) {
        // The engine calls the end of what it was sent a read error; the
        // backup simply ended before the database did.
        if (backup && backup->ended() && e.iscCode() == isc_gbak_read_error)
            throw FbError(backupEndedEarlyText(), e.iscCode());
        throw;
    }
}

bool FbServiceManager::canSendBackup(const QString& backupFile, bool engineHere, bool inProcess) {
    if (!engineHere || backupFile.isEmpty()) return false;
    const QFileInfo info(backupFile);
    if (info.isRelative() && !inProcess) return false;
    // The file is opened once, by the sending itself.
    return info.isFile() && info.isReadable();
}

QString FbServiceManager::backupEndedEarlyText() {
    return QStringLiteral("Restore не завершено: BackUp файл неповний або пошкоджений.");
}

void FbServiceManager::runInChild(const QByteArray& request, const LineHandler& onLine, const QString& during,
                                  const QString& sent) {
    QProcess child;
    child.setProgram(embeddedHelper());
    QStringList arguments{QStringLiteral("--service-child"), m_client->libraryPath()};
    if (!sent.isEmpty()) arguments << QStringLiteral("--send") << sent;
    child.setArguments(arguments);
    // The login travels in the environment, which only this user can read,
    // never on the command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), m_user);
    env.insert(QStringLiteral("ISC_PASSWORD"), m_password);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_UNIX
    // A session of its own: the engine asks a terminal for the next volume
    // of a short backup (it must find none), and a Ctrl+C meant for the
    // caller does not cut the action short behind the caller's back.
    child.setChildProcessModifier([] { ::setsid(); });
#endif
    child.start();
    if (!child.waitForStarted(30000)) {
        throw FbError(QStringLiteral("Не вдалося запустити процес обслуговування бази даних \"%1\": %2")
                          .arg(embeddedHelper(), child.errorString()));
    }
    child.write(request.toBase64() + '\n');
    child.closeWriteChannel();

    bool done = false;
    std::optional<FbError> failure;
    QByteArray errorOutput;
    auto readRecords = [&] {
        while (child.canReadLine()) {
            const QByteArray record = child.readLine().trimmed();
            if (record.isEmpty()) continue;
            if (record == kDone) {
                done = true;
            } else if (record.at(0) == kLine && record.size() > 1) {
                if (onLine) onLine(QString::fromUtf8(QByteArray::fromBase64(record.mid(2))));
            } else if (record.at(0) == kError) {
                const QList<QByteArray> parts = record.split(' ');
                failure.emplace(QString::fromUtf8(QByteArray::fromBase64(parts.value(2))),
                                parts.value(1).toLong());
            }
        }
        errorOutput += child.readAllStandardError();
        if (errorOutput.size() > 4096) errorOutput = errorOutput.right(4096);
    };
    // Long actions (a large backup) take as long as they take: the loop only
    // wakes up to read what came.
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(500);
        readRecords();
    }
    child.waitForFinished(-1);
    readRecords();
    if (child.bytesAvailable() > 0) { // a last record without its line end
        const QByteArray rest = child.readAll();
        if (rest.trimmed() == kDone) done = true;
    }
    // What the engine wrote itself (a remark such as "ERROR: Backup
    // incomplete") comes after the action's lines, each on its own line.
    if ((failure || done) && onLine) {
        for (const QString& remark : engineRemarks(errorOutput))
            onLine(remark);
    }
    if (failure) throw *failure;
    // The record of the end decides, not the exit status: the engine may
    // still fault while the process ends, after the work was done.
    if (done) return;
    // A child that ended on a signal met a fault of the engine (ours has
    // nothing else to fault in); the caller goes on and says so.
    QString text =
        child.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("Рушій бази даних аварійно завершив роботу %1 (сигнал %2); процес "
                             "обслуговування бази даних закінчився, не завершивши її")
                  .arg(during, FatalSignal::signalName(child.exitCode()))
            : QStringLiteral("Процес обслуговування бази даних завершився з кодом %1, не закінчивши роботу")
                  .arg(child.exitCode());
    const QString detail = engineRemarks(errorOutput).join(QLatin1Char('\n'));
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    throw FbError(text);
}

int FbServiceManager::childMain(const QStringList& args) {
#ifdef Q_OS_UNIX
    // A fault of the engine here is told by the parent; the child leaves no
    // core file in the caller's folder.
    struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
#endif
#ifdef Q_OS_UNIX
    // The engine writes remarks of its own on standard output (a prompt
    // for the next volume of a short backup, "ERROR: Backup incomplete"
    // without a line end): they go to standard error, and the records to a
    // descriptor nothing else writes on.
    const int records = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (records >= 0) {
        if (FILE* f = ::fdopen(records, "w")) {
            g_records = f;
            std::fflush(stdout);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            ::close(records);
        }
    }
#endif
    // Every record goes out at once: the parent shows lines as they come.
    std::setvbuf(g_records, nullptr, _IOLBF, 0);
    int code = 0;
    try {
        char buf[1 << 16];
        QByteArray encoded;
        while (std::fgets(buf, sizeof buf, stdin)) {
            encoded += buf;
            if (encoded.endsWith('\n')) break;
        }
        const QByteArray request = QByteArray::fromBase64(encoded.trimmed());
        if (request.isEmpty()) throw FbError(QStringLiteral("Порожній запит до служби бази даних"));
        FbServiceManager services(FbClient::load(args.value(0)), QString(), qEnvironmentVariable("ISC_USER"),
                                  qEnvironmentVariable("ISC_PASSWORD"));
        const QString sent = args.value(1) == QLatin1String("--send") ? args.value(2) : QString();
        services.run(
            request,
            [](const QString& line) { writeRecord(kLine + QByteArray(" ") + line.toUtf8().toBase64()); },
            QString(), sent);
        writeRecord(kDone);
    } catch (const FbError& e) {
        writeRecord(kError + QByteArray(" ") + QByteArray::number(qlonglong(e.iscCode())) + ' ' +
                    e.text().toUtf8().toBase64());
        code = 1;
    }
    return code;
}

QStringList FbServiceManager::engineRemarks(const QByteArray& output) {
    QString text = QString::fromLocal8Bit(output);
    // The question for the next volume of a backup that ended early, which
    // nobody is there to answer: said once, in the program's words.
    static const QRegularExpression volumePrompt(QStringLiteral(
        "Done with volume #\\d+, \"([^\"]*)\"\\s*Press return to reopen that file, or type a new\\s*"
        "name followed by return to open a different file\\.\\s*Name:\\s*"));
    for (QRegularExpressionMatch m = volumePrompt.match(text); m.hasMatch(); m = volumePrompt.match(text)) {
        text.replace(
            m.capturedStart(), m.capturedLength(),
            QStringLiteral("\nФайл BackUp %1 закінчився раніше, ніж очікувалося.\n").arg(m.captured(1)));
    }
    QStringList lines;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString l = line.trimmed();
        if (!l.isEmpty() && !lines.contains(l)) lines << l;
    }
    return lines;
}

QString FbServiceManager::serviceName(const QString& host) {
    const QString h = host.trimmed();
    if (h.isEmpty()) return QStringLiteral("service_mgr");
    // "\\server": the named-pipe form of the server's name
    if (h.startsWith(QLatin1String("\\\\"))) return h + QStringLiteral("\\service_mgr");
    return h + QStringLiteral(":service_mgr");
}

void FbServiceManager::backup(const QString& database, const QString& backupFile, const BackupOptions& o,
                              const LineHandler& onLine) {
    run(buildRequest(*m_client,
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
                     }),
        onLine, QStringLiteral("під час BackUp"));
}

void FbServiceManager::restore(const QString& backupFile, const QString& database, const RestoreOptions& o,
                               const LineHandler& onLine) {
    run(buildRequest(*m_client,
                     [&](ThrowStatusWrapper* st, IXpbBuilder* req) {
                         req->insertTag(st, isc_action_svc_restore);
                         // "stdin": the engine reads what this process sends
                         req->insertString(st, isc_spb_bkp_file,
                                           o.sendBackup ? "stdin" : backupFile.toUtf8().constData());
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
                     }),
        onLine, QStringLiteral("під час Restore"), o.sendBackup ? backupFile : QString());
}

void FbServiceManager::validateOnline(const QString& database, const LineHandler& onLine) {
    run(buildRequest(*m_client,
                     [&](ThrowStatusWrapper* st, IXpbBuilder* req) {
                         req->insertTag(st, isc_action_svc_validate);
                         req->insertString(st, isc_spb_dbname, database.toUtf8().constData());
                     }),
        onLine, QStringLiteral("під час перевірки бази даних"));
}

void FbServiceManager::repair(const QString& database, const RepairOptions& o, const LineHandler& onLine) {
    run(buildRequest(*m_client,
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
                     }),
        onLine,
        o.mode == RepairMode::Mend ? QStringLiteral("під час виправлення бази даних")
        : o.mode == RepairMode::Sweep ? QStringLiteral("під час очищення бази даних")
                                      : QStringLiteral("під час перевірки бази даних"));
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
