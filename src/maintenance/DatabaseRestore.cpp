// The restore: always into a new database beside the target, which takes
// the target's place only once it is complete and in working order.

#include "maintenance/DatabaseMaintenance.h"

#include "base/UserPrompt.h"
#include "data/DatabaseNames.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbServiceManager.h"
#include "data/fb/FbTransaction.h"
#include "maintenance/BackupFile.h"
#include "maintenance/MaintenanceNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <filesystem>
#include <future>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace MaintenanceNames;
using ServiceRunner::Outcome;

namespace {

// A restore always makes a new database: the engine refuses a name that
// exists, so nothing is ever restored over a database.
FbServiceManager::RestoreOptions restoreOptions() {
    FbServiceManager::RestoreOptions o;
    o.replace = false;
    o.pageSize = 8192;
    o.verbose = true;
    return o;
}

// A file name beside `target` that no file has yet.
QString freshSibling(const QString& target) {
    for (;;) {
        const QString candidate =
            target + QStringLiteral(".restore-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

#ifdef Q_OS_UNIX
// The restored copy, held open from the moment its restore ended. Its
// owner and mode are set through the descriptor and its name is compared
// with it before the swap: in a folder the group may write, a member can
// put a link in place of the copy, and nothing done by name may then land
// on a file the link points at.
class RestoredCopy {
public:
    ~RestoredCopy() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Empty when the copy is a plain file of its own, else why not.
    QString open(const QString& path) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0 || ::fstat(m_fd, &m_st) != 0 || !S_ISREG(m_st.st_mode))
            return QStringLiteral("Відновлену копію %1 підмінено або вона не є файлом. Її не встановлено.")
                .arg(path);
        return {};
    }
    // Whether `path` still names the very file held open.
    bool isNamedBy(const QString& path) const {
        struct stat now {};
        return m_fd >= 0 && ::lstat(QFile::encodeName(path).constData(), &now) == 0 && S_ISREG(now.st_mode) &&
               now.st_dev == m_st.st_dev && now.st_ino == m_st.st_ino;
    }
    // The copy takes over the owner, group and mode of the file it
    // replaces, as far as this process may set them: other programs and
    // the server open it as they opened the old one.
    void takeAttributesOf(const struct stat& old) const {
        if (::fchown(m_fd, old.st_uid, old.st_gid) != 0 && ::fchown(m_fd, uid_t(-1), old.st_gid) != 0) {
        }
        (void)::fchmod(m_fd, old.st_mode & 07777);
    }

private:
    int m_fd = -1;
    struct stat m_st {};
};

// The database file about to be replaced, looked at without following a
// link: a link is refused, never replaced or followed.
QString targetProblem(const QString& target, bool& exists, struct stat* st = nullptr) {
    struct stat local {};
    struct stat& s = st ? *st : local;
    exists = false;
    if (::lstat(QFile::encodeName(target).constData(), &s) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("Файл бази даних %1 недоступний.").arg(target);
    exists = true;
    if (S_ISLNK(s.st_mode))
        return QStringLiteral("Файл бази даних %1 є посиланням. Restore у посилання не виконується, "
                              "база даних залишилась без змін.")
            .arg(target);
    if (!S_ISREG(s.st_mode))
        return QStringLiteral("%1 не є файлом бази даних. Restore не виконано.").arg(target);
    return {};
}

// Renames `from` to `to` unless `to` exists.
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system without that rename: a second name, then the first one goes.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}
#else
QString targetProblem(const QString& target, bool& exists) {
    const QFileInfo fi(target);
    exists = fi.exists() || fi.isSymLink();
    if (fi.isSymLink())
        return QStringLiteral("Файл бази даних %1 є посиланням. Restore у посилання не виконується, "
                              "база даних залишилась без змін.")
            .arg(target);
    if (exists && !fi.isFile())
        return QStringLiteral("%1 не є файлом бази даних. Restore не виконано.").arg(target);
    return {};
}
#endif

// The verbose restore's line once every object is in place.
constexpr const char* kRestoreFinished = "finishing, closing, and going home";

// The in-process backup utility asks on the terminal for the next volume
// when a backup file ends early; nobody answers there, so it must read an
// immediate end of input instead of waiting for ever.
void keepInProcessServicesOffTheTerminal() {
#ifdef Q_OS_UNIX
    static const bool done = [] {
        if (::isatty(STDIN_FILENO)) {
            const int fd = ::open("/dev/null", O_RDONLY);
            if (fd >= 0) {
                ::dup2(fd, STDIN_FILENO);
                ::close(fd);
            }
        }
        return true;
    }();
    (void)done;
#endif
}

} // namespace

Outcome DatabaseMaintenance::restoreDatabase(const QString& name, const QString& backupFile) {
    m_restoredAside.clear();
    std::shared_ptr<FbClient> client;
    try {
        client = FbClient::load(m_settings.clientLibrary);
    } catch (const FbError& e) {
        return Outcome{false, e.text()};
    }
    const QString host = serviceHost(name);
    const Settings settings = m_settings;
    if (host.isEmpty()) keepInProcessServicesOffTheTerminal();
    bool finished = false;
    // A backup file of this computer that this process can read is sent
    // over the service connection; the engine reads one itself only where
    // this process cannot (a file on the server's computer, or in a folder
    // only the server may read).
    FbServiceManager::RestoreOptions options = restoreOptions();
    options.sendBackup = sendsBackup(name, backupFile);
    // Never over an existing file: the engine refuses a name that exists.
    auto restoreInto = [&](const QString& file) {
        return ServiceRunner::run(
            [client, host, settings, file, backupFile, options](const ServiceRunner::LineHandler& onLine) {
                FbServiceManager services(client, host, settings.adminUser, settings.adminPassword);
                services.restore(backupFile, file, options, onLine);
            },
            [this, &finished](const QString& line) {
                if (line.contains(QLatin1String(kRestoreFinished))) finished = true;
                append(line);
            });
    };
    if (!host.isEmpty()) return restoreThroughServer(name, restoreInto, finished);

    const QString target = restoreTarget(name);
    if (!restoresBeside(name)) {
        // A file of this computer that this process cannot put a new file
        // beside: the in-process engine could only restore over it, and a
        // backup that fails half-way would take the database with it.
        const QString folder = QFileInfo(target).absolutePath();
        return Outcome{false, (QFileInfo(folder).isDir()
                                   ? QStringLiteral("Немає права створювати файли в теці бази даних %1.")
                                   : QStringLiteral("Теки бази даних %1 немає."))
                                      .arg(folder) +
                                  QStringLiteral(" Restore не виконано, база даних залишилась без змін.")};
    }
    bool existed = false;
    if (const QString problem = targetProblem(target, existed); !problem.isEmpty())
        return Outcome{false, problem};

    // The restore goes into a new file beside the database (or beside the
    // name it is to have), which takes that place only once it is complete.
    const QString fresh = freshSibling(target);
    const Outcome restored = restoreInto(fresh);
    if (m_sinks.restoredCopy) m_sinks.restoredCopy(fresh);
    if (!restored.ok) {
        QFile::remove(fresh);
        return restored;
    }
    // The checks attach to the database: off the window's thread too.
    Outcome outcome;
    const Outcome ran = ServiceRunner::runQuietly([&] {
        if (const QString problem = restoredDatabaseProblem(fresh, finished); !problem.isEmpty()) {
            QFile::remove(fresh);
            outcome = Outcome{false, problem};
            return;
        }
        FbDatabase old;
        old.setLibraryName(m_settings.clientLibrary);
        old.setDatabaseName(target);
        old.setParams(connectorParams(m_settings.adminUser, m_settings.adminPassword));
        bool oldOpen = false;
        if (existed) {
            try {
                old.open();
                oldOpen = true;
            } catch (const FbError&) {
                // A database that cannot be opened (the reason for many a
                // restore) has no users to protect.
            }
        }
        outcome = putRestoredInPlace(target, fresh, existed, oldOpen ? &old : nullptr);
        old.close();
    });
    if (!ran.ok) QFile::remove(fresh);
    return ran.ok ? outcome : ran;
}

namespace {
// The database's file as the server opened it: a relative name or an alias
// resolved to the full path.
QString serverFileOf(FbDatabase& db) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    FbQuery q(tr);
    q.exec(QStringLiteral("SELECT MON$DATABASE_NAME AS F FROM MON$DATABASE"));
    const QString file = q.asString(QStringLiteral("F")).trimmed();
    q.close();
    tr.commit();
    return file;
}
} // namespace

// The server restores into a new database beside the old one (or beside the
// name a new one is to have), in a folder the server may own and this
// process may not even read. Only a restore that reached its end and left
// a database in working order takes the old one's place, by a rename done
// here; where this process cannot do that rename (another computer, a
// folder it may not change, a name the server maps to a file) the old
// database stays and the restored one is kept under its new name.
Outcome DatabaseMaintenance::restoreThroughServer(const QString& name,
                                                  const std::function<Outcome(const QString&)>& restoreInto,
                                                  const bool& finished) {
    const QString server = DBServerName(name);
    const QString given = DBFilePath(name);
    const bool local = IsLocalDatabaseName(name);
    auto onServer = [&server](const QString& file) { return server + QLatin1Char(':') + file; };
    auto attachment = [this](const QString& connection) {
        auto db = std::make_unique<FbDatabase>();
        db->setLibraryName(m_settings.clientLibrary);
        db->setDatabaseName(connection);
        db->setParams(connectorParams(m_settings.adminUser, m_settings.adminPassword));
        return db;
    };
    // Where this process can look at the database's name, a link or a
    // thing that is no file is refused before anything is made.
    bool existed = false;
    bool existenceKnown = false;
    if (local && !QFileInfo(given).isRelative() &&
        ::access(QFile::encodeName(QFileInfo(given).path()).constData(), X_OK) == 0) {
        if (const QString problem = targetProblem(given, existed); !problem.isEmpty())
            return Outcome{false, problem};
        existenceKnown = true;
    }
    // The old database stays attached until it is replaced: its users are
    // counted just before, and nobody else gets in between.
    std::unique_ptr<FbDatabase> old = attachment(name);
    bool oldOpen = false;
    QString oldFile;
    ServiceRunner::runQuietly([&] {
        try {
            old->open();
            oldOpen = true;
            oldFile = serverFileOf(*old);
        } catch (const FbError&) {
            // Not there yet, or damaged (the reason for many a restore).
        }
    });
    auto closeOld = [&] { ServiceRunner::runQuietly([&] { old->close(); }); };
    // A bare name the server maps to another file (an alias): the copy
    // goes beside that file, which is never swapped from here.
    const bool alias = oldOpen && !given.contains(QLatin1Char('/')) && !given.contains(QLatin1Char('\\')) &&
                       QFileInfo(oldFile).fileName() != given;
    if (oldOpen && !existenceKnown) {
        existed = true;
        existenceKnown = true;
    }
    const QString suffix = QStringLiteral(".restore-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // A relative name is resolved by the server, the copy's the same way.
    const QString fresh = (alias ? oldFile : given) + suffix;

    // A copy that must not stay: removed here where this process reaches
    // it, else dropped through the server (which may also have removed a
    // failed copy itself) - only a database by the copy's very name.
    // dropCopyNow blocks: only on the worker of runQuietly.
    auto dropCopyNow = [&](Outcome o) {
        if (local && !QFileInfo(fresh).isRelative() && QFile::remove(fresh)) return o;
        std::unique_ptr<FbDatabase> copy = attachment(onServer(fresh));
        try {
            copy->open();
            if (serverFileOf(*copy).endsWith(suffix))
                copy->drop();
            else
                copy->close();
        } catch (const FbError&) {
        }
        return o;
    };
    auto dropCopy = [&](Outcome o) {
        ServiceRunner::runQuietly([&] { dropCopyNow(Outcome{}); });
        return o;
    };

    const Outcome restored = restoreInto(fresh);
    if (m_sinks.restoredCopy) m_sinks.restoredCopy(fresh);
    if (!restored.ok) {
        closeOld();
        return dropCopy(restored);
    }
    Outcome outcome;
    const Outcome ran = ServiceRunner::runQuietly([&] {
        QString freshFile;
        if (const QString problem = restoredDatabaseProblem(onServer(fresh), finished, &freshFile);
            !problem.isEmpty()) {
            outcome = dropCopyNow(Outcome{false, problem});
            return;
        }
        // The server opened something else than a file of the copy's name:
        // a link put in its place.
        if (!freshFile.endsWith(suffix)) {
            outcome =
                Outcome{false, QStringLiteral("Відновлену копію %1 підмінено. Її не встановлено, база даних "
                                              "залишилась без змін.")
                                   .arg(fresh)};
            if (local && !QFileInfo(fresh).isRelative()) QFile::remove(fresh);
            return;
        }
        // The copy and the name it is to take, as the server sees them
        // (the same on this computer); a name given in full is kept as given.
        const QString copyFile = QFileInfo(fresh).isRelative() ? freshFile : fresh;
        const QString target = copyFile.left(copyFile.size() - suffix.size());
        const QString folder = QFileInfo(target).path();
        QString why;
        if (!local)
            why = QStringLiteral("сервер бази даних працює на іншому комп'ютері");
        else if (alias)
            why = QStringLiteral("назва %1 на сервері вказує на файл %2").arg(given, oldFile);
        else if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
            why = QStringLiteral("немає права змінювати теку бази даних %1").arg(folder);
        if (why.isEmpty()) {
            // A database that was not there before must not replace one
            // that somebody made meanwhile; where that was not known before
            // (a relative name), it is looked at now.
            if (!existenceKnown) targetProblem(target, existed);
            outcome = putRestoredInPlace(target, copyFile, existed, oldOpen ? old.get() : nullptr);
            return;
        }
        m_restoredAside = onServer(copyFile);
        outcome =
            Outcome{false, QStringLiteral("Restore виконано повністю у нову базу даних %1, але замінити нею "
                                          "%2 звідси неможливо: %3. Базу даних %2 залишено без змін; "
                                          "відновлена база даних залишилась під новою назвою.")
                               .arg(m_restoredAside, name, why)};
    });
    closeOld();
    return ran.ok ? outcome : dropCopy(ran);
}

// Puts the restored copy (already checked) in the database's place; on any
// failure the copy is deleted and the database stays as it was (or absent,
// as it was).
Outcome DatabaseMaintenance::putRestoredInPlace(const QString& target, const QString& fresh, bool existed,
                                                FbDatabase* old) const {
    auto dropCopy = [&fresh](Outcome o) {
        QFile::remove(fresh); // a refused copy; the database itself was not touched
        return o;
    };
#ifdef Q_OS_UNIX
    // From here on the copy is known by its descriptor.
    RestoredCopy copy;
    if (const QString problem = copy.open(fresh); !problem.isEmpty())
        return dropCopy(Outcome{false, problem});
#endif

    // Nobody may work on the old file while it is replaced: what they
    // wrote would be lost with it. The check holds an attachment of its
    // own until the new file is in place, so no one else gets in between.
    if (old) {
        try {
            const int users = FbDatabaseInfo::attachedUserCount(*old);
            if (users > 1) {
                return dropCopy(
                    Outcome{false, QStringLiteral("Базу даних використовують %1 користувачів. Відновлену "
                                                  "копію не встановлено, база даних залишилась без змін.")
                                       .arg(users - 1)});
            }
        } catch (const FbError&) {
            // The old database went away meanwhile: nobody left to protect.
        }
    }
    const QByteArray from = QFile::encodeName(fresh);
    const QByteArray to = QFile::encodeName(target);
#ifdef Q_OS_UNIX
    bool existsNow = false;
    struct stat oldStat {};
    if (const QString p = targetProblem(target, existsNow, &oldStat); !p.isEmpty())
        return dropCopy(Outcome{false, p});
    if (existsNow) copy.takeAttributesOf(oldStat);
    if (!copy.isNamedBy(fresh))
        return dropCopy(
            Outcome{false, QStringLiteral("Відновлену копію %1 підмінено. Її не встановлено, база даних "
                                          "залишилась без змін.")
                               .arg(fresh)});
    // A database that was not there before must not replace one that
    // somebody made meanwhile.
    const bool moved = existed ? ::rename(from.constData(), to.constData()) == 0 : renameNoReplace(from, to);
    const QString reason = moved ? QString() : QString::fromLocal8Bit(std::strerror(errno));
#else
    Q_UNUSED(existed);
    QFile::setPermissions(fresh, QFile::permissions(target));
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdString()),
                            std::filesystem::path(to.toStdString()), ec);
    const bool moved = !ec;
    const QString reason = QString::fromLocal8Bit(ec.message().c_str());
#endif
    if (!moved) {
        return dropCopy(
            Outcome{false, QStringLiteral("Не вдалося замінити файл бази даних %1 відновленим файлом: %2. "
                                          "База даних залишилась без змін.")
                               .arg(target, reason)});
    }
    return {};
}
