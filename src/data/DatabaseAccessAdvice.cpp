/*
 * Builds the Ukrainian HTML text shown when the connector database cannot be opened, and on Unix
 * works out whether a group-shared installation keeps this process out. openFailureText joins a
 * fixed opening, the sentence reasonText picks, and the engine's escaped text. reasonText looks at
 * the operating system's error first (missing file, no access) and only then at the engine's error
 * code. For a refused in-process open, sharedInstallation checks the program folder's local
 * folders through closingGroup, and groupAdvice turns the result into a command or a re-login
 * hint. ProcessIdentity::current gathers the user's ids and groups with reentrant lookups, so it
 * can run on a worker thread.
 */
#include "data/DatabaseAccessAdvice.h"

#include "data/fb/FbError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Error codes of the engine that name the reason well enough on their own.
constexpr long kIoError = 335544344L;           // isc_io_error
// Each of these codes is compared with FbError::iscCode only after the ENOENT and EACCES/EPERM
// checks have failed, so a known operating-system reason wins over the engine's code.
constexpr long kLoginFailed = 335544472L;       // isc_login
constexpr long kNetworkError = 335544721L;      // isc_network_error
constexpr long kServerUnavailable = 335544375L; // isc_unavailable

#ifdef Q_OS_UNIX
// An account database entry by a reentrant lookup (getpwuid_r, getgrgid_r:
// the start asks on a thread of its own too), its buffer grown while too
// small; null when there is none. `buffer` holds the entry's texts.
template <typename Entry, typename Id>
const Entry* accountEntry(int (*lookup)(Id, Entry*, char*, size_t, Entry**), Id id, Entry& entry,
                          QByteArray& buffer) {
    // found stays null when the lookup reports no entry or any error other than ERANGE, and
    // callers then fall back to the numeric id.
    Entry* found = nullptr;
    // The buffer starts at 16384 bytes and doubles on ERANGE: 16 KiB, 32 KiB and so on up to 1 MiB
    // (1 << 20). Once it reaches 1 MiB, the loop stops even if the lookup still wants more room.
    buffer.resize(16384);
    while (lookup(id, &entry, buffer.data(), size_t(buffer.size()), &found) == ERANGE &&
           buffer.size() < (1 << 20))
        buffer.resize(buffer.size() * 2);
    return found;
}

// Falls back to the decimal gid when the account database has no entry, which matches the rule of
// SharedInstallation::group (for example "1001").
QString groupName(gid_t gid) {
    group entry{};
    QByteArray buffer;
    if (const group* g = accountEntry(&::getgrgid_r, gid, entry, buffer))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

// The group that keeps `folder` from this user: the folder itself when a
// group shares it (setgid, another account's), else, when it cannot be
// reached at all, the nearest folder above it (or above its link's target)
// that is closed to others.
bool closingGroup(const QString& folder, unsigned uid, gid_t& gid) {
    // If stat succeeds, only a setgid directory owned by another account counts as closed by a
    // group. Otherwise the group cannot be the reason, and false is returned.
    struct stat st {};
    const QByteArray name = QFile::encodeName(folder);
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISGID) == 0 || st.st_uid == uid) return false;
        gid = st.st_gid;
        return true;
    }
    // Only a refused stat starts the climb upward. Any other failure, such as a missing folder,
    // blames no group.
    if (errno != EACCES) return false;
    const QFileInfo info(folder);
    QString path = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    // The climb is capped at 64 levels. At the root, absolutePath returns the path itself, so the
    // equality check ends the walk there.
    for (int depth = 0; depth < 64; ++depth) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) return false;
        path = parent;
        // A parent that cannot itself be stat'ed is skipped, and the climb goes on to the next
        // folder up.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) continue;
        // The first folder above that others may enter (o+x), or that this user owns, ends the
        // search with no group. A folder closed to others returns its group.
        if ((st.st_mode & S_IXOTH) != 0 || st.st_uid == uid) return false;
        gid = st.st_gid;
        return true;
    }
    return false;
}
#endif

// Compares cleaned absolute paths, so a relative or "..", containing name that resolves (against
// the current directory) to local/db/zqconnect.fd2 under the program folder still matches. Names
// that go through a server never match.
bool isDefaultDatabase(const QString& databaseName, const QString& programFolder) {
    if (programFolder.isEmpty() || !DatabaseAccessAdvice::opensInProcess(databaseName)) return false;
    const QString defaultName = QDir(programFolder).filePath(QStringLiteral("local/db/zqconnect.fd2"));
    return QDir::cleanPath(QFileInfo(databaseName).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(defaultName).absoluteFilePath());
}

// Escapes before wrapping, so a user or group name containing '<' or '&' shows literally instead
// of being read as markup.
QString bold(const QString& text) {
    return QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>");
}
} // namespace

ProcessIdentity ProcessIdentity::current() {
    ProcessIdentity who;
#ifdef Q_OS_UNIX
    // The effective uid is used because it is what the kernel checks for file access.
    who.uid = ::geteuid();
    gid_t primary = ::getegid();
    passwd entry{};
    QByteArray buffer;
    if (const passwd* pw = accountEntry(&::getpwuid_r, who.uid, entry, buffer)) {
        who.userName = QString::fromLocal8Bit(pw->pw_name);
        // The account database's primary group replaces the effective one as the base that
        // getgrouplist adds to the list.
        primary = pw->pw_gid;
        // getgrouplist first gets 64 slots. When the user is in more groups, it returns -1 and
        // sets count to the size it needs, and the second call fills a list of that size.
        int count = 64;
        QList<gid_t> listed(count);
        if (::getgrouplist(pw->pw_name, primary, listed.data(), &count) < 0 && count > 0) {
            listed.resize(count);
            ::getgrouplist(pw->pw_name, primary, listed.data(), &count);
        }
        // Copies at most the smaller of count and the list's size.
        for (int i = 0; i < count && i < listed.size(); ++i)
            who.listedGroups.append(listed.at(i));
    }
    // activeGroups holds the groups this session really carries, while listedGroups holds what the
    // account database lists now. A gid found only in the second means the user was added after
    // this login began.
    who.activeGroups.append(::getegid());
    // getgroups(0, nullptr) only returns how many supplementary groups there are, so the list can
    // be sized before the real call.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        QList<gid_t> groups(n);
        const int got = ::getgroups(n, groups.data());
        for (int i = 0; i < got; ++i)
            who.activeGroups.append(groups.at(i));
    }
#endif
    // The USER variable is used when no account entry was found, and always on non-Unix builds.
    if (who.userName.isEmpty()) who.userName = qEnvironmentVariable("USER");
    return who;
}

namespace DatabaseAccessAdvice {

// For example, "C:\db\zq.fd2" has its colon at index 1 and is in-process. "srv:/db/zq.fd2" has
// head "srv" and goes through a server. "/home/a:b" has a head starting with '/' and is
// in-process. A name with no colon (index -1) is also in-process.
bool opensInProcess(const QString& databaseName) {
    // "host:path" and "host/port:path" go through a server; "C:\..." and
    // plain paths are files the engine opens in this process.
    const qsizetype colon = databaseName.indexOf(QLatin1Char(':'));
    if (colon <= 1) return true;
    const QString head = databaseName.left(colon);
    return head.contains(QLatin1Char('\\')) || head.startsWith(QLatin1Char('/'));
}

// Checks local/db, then local/firebird/lock, then local itself. Each closed folder overwrites the
// group, and the loop stops at the first group this process lacks, so that is the group reported.
// uid 0 counts as a member of every group.
SharedInstallation sharedInstallation(const QString& programFolder, const ProcessIdentity& who) {
    SharedInstallation result;
#ifdef Q_OS_UNIX
    if (programFolder.isEmpty()) return result;
    const QDir local(QDir(programFolder).filePath(QStringLiteral("local")));
    for (const QString& folder : {local.filePath(QStringLiteral("db")),
                                  local.filePath(QStringLiteral("firebird/lock")), local.path()}) {
        gid_t gid = 0;
        if (!closingGroup(folder, who.uid, gid)) continue;
        result.shared = true;
        result.group = groupName(gid);
        result.member = who.uid == 0 || who.activeGroups.contains(gid);
        // listed is set only for a non-member, which lets groupAdvice choose between a re-login
        // hint and the command to add the user to the group.
        result.listed = !result.member && who.listedGroups.contains(gid);
        if (!result.member) break;
    }
#else
    Q_UNUSED(programFolder);
    Q_UNUSED(who);
#endif
    return result;
}

QString groupAdvice(const SharedInstallation& shared, const ProcessIdentity& who) {
    if (!shared.shared || shared.member) return {};
    // When the user's name is unknown, the literal placeholder USER goes into the command instead.
    const QString user = who.userName.isEmpty() ? QStringLiteral("USER") : who.userName;
    if (shared.listed) {
        return QStringLiteral("Користувача %1 уже додано до групи %2, але цей сеанс почався раніше: "
                              "вийдіть із системи та увійдіть знову, тоді доступ з'явиться.")
            .arg(bold(user), bold(shared.group));
    }
    return QStringLiteral("Базою даних ZQ Connect цього комп'ютера користуються лише члени групи %1, "
                          "а користувач %2 до неї не входить.<br>"
                          "Адміністратор комп'ютера (root) додає його до групи командою:<br>%3<br>"
                          "Після цього вийдіть із системи та увійдіть знову.")
        .arg(bold(shared.group), bold(user), bold(QStringLiteral("adduser %1 %2").arg(user, shared.group)));
}

QString createCommandsAdvice(const QString& path) {
    return QStringLiteral("Створіть її командами:<br>%1<br>%2")
        .arg(bold(QStringLiteral("zqc-admin create-db ") + path),
             bold(QStringLiteral("zqc-admin update-db ") + path));
}

// The checks run in order: osError ENOENT, then EACCES or EPERM, then the engine codes, then a
// generic sentence. The operating-system reason is only available for in-process opens.
QString reasonText(const FbError& error, const QString& databaseName, const QString& programFolder,
                   const ProcessIdentity& who) {
    const int os = error.osError();
    const bool inProcess = opensInProcess(databaseName);
    if (os == ENOENT) {
        QString text = QStringLiteral("Файл бази даних %1 не знайдено.").arg(bold(databaseName));
        // The commands to create the database are offered only for the program folder's own
        // default database.
        if (isDefaultDatabase(databaseName, programFolder))
            text += QStringLiteral("<br>Це база даних теки програми, її ще не створено. ") +
                    createCommandsAdvice(databaseName) +
                    QStringLiteral("<br>або запустіть програму знову й погодьтеся створити її.");
        return text;
    }
    if (os == EACCES || os == EPERM) {
        QString text = QStringLiteral("Немає доступу до бази даних %1").arg(bold(databaseName));
        text += inProcess ? QStringLiteral(" або до теки блокувань вбудованого сервера Firebird.")
                          : QStringLiteral(" на сервері.");
        // The group rule concerns local folders, so it is never checked for a database opened
        // through a server.
        if (inProcess) {
            const QString advice = groupAdvice(sharedInstallation(programFolder, who), who);
            if (!advice.isEmpty()) text += QStringLiteral("<br>") + advice;
        }
        return text;
    }
    // A server passes the system's reason on as text only.
    if (error.iscCode() == kIoError)
        return QStringLiteral(
                   "Файл бази даних %1 не вдалося відкрити: його немає або до нього немає доступу.")
            .arg(bold(databaseName));
    if (error.iscCode() == kLoginFailed)
        return QStringLiteral("Ім'я користувача або пароль не підходять для бази даних %1.")
            .arg(bold(databaseName));
    if (error.iscCode() == kNetworkError || error.iscCode() == kServerUnavailable)
        return QStringLiteral("Сервер бази даних %1 недоступний: перевірте ім'я сервера і чи він працює.")
            .arg(bold(databaseName));
    return QStringLiteral("Не вдалося приєднатися до бази даних %1.").arg(bold(databaseName));
}

QString engineTextLine(const QString& engineText) {
    // Text that is empty or only blanks adds no line at all, rather than an empty "()".
    if (engineText.trimmed().isEmpty()) return {};
    return QStringLiteral("<br>(") + engineText.trimmed().toHtmlEscaped() + QLatin1Char(')');
}

QString openFailureText(const FbError& error, const QString& databaseName, const QString& programFolder,
                        const ProcessIdentity& who) {
    return QStringLiteral("<font size=\"2\">Помилка приєднання до бази даних. ") +
           reasonText(error, databaseName, programFolder, who) + engineTextLine(error.text());
}

} // namespace DatabaseAccessAdvice
