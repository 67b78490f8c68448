#include "data/fb/FbLockFolder.h"

#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace {

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The engine's own locks are flock() locks on these files: an engine that
// uses the trace storage holds a shared one on "fb12_trace" for as long as
// it runs, and one that sets up a storage holds "fb_init" meanwhile.
bool lockedExclusively(int dir, const char* name, Fd& holder, bool& exists) {
    holder.fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    exists = holder.fd >= 0 || errno != ENOENT;
    if (holder.fd < 0) return !exists;
    struct stat st {};
    return ::fstat(holder.fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(holder.fd, LOCK_EX | LOCK_NB) == 0;
}

uid_t engineAccount() {
    if (::geteuid() != 0) return ::geteuid();
    const passwd* pw = ::getpwnam("firebird");
    return pw ? pw->pw_uid : uid_t(0);
}

} // namespace
#endif

QStringList FbLockFolder::removeStaleTraceFiles(const QString& lockFolder) {
    QStringList removed;
#ifdef Q_OS_UNIX
    if (lockFolder.isEmpty()) return removed;
    const Fd dir(::open(QFile::encodeName(lockFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return removed;
    bool exists = false;
    Fd init(-1), storage(-1);
    // Nobody sets a storage up while the files are looked at ...
    if (!lockedExclusively(dir.fd, "fb_init", init, exists) || !exists) return removed;
    // ... and nobody uses one: then no trace file is anybody's.
    if (!lockedExclusively(dir.fd, "fb12_trace", storage, exists)) return removed;

    static const QRegularExpression traceFile(QStringLiteral("^fb_trace_[A-Za-z0-9]{6}$"));
    const uid_t ours = engineAccount();
    const uid_t self = ::geteuid();
    const int listFd = ::dup(dir.fd);
    if (listFd < 0) return removed;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return removed;
    }
    while (const dirent* e = ::readdir(list)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!traceFile.match(name).hasMatch()) continue;
        struct stat st {};
        if (::fstatat(dir.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != ours && st.st_uid != self) continue;
        // unlink never follows a link: at worst it removes a name put there meanwhile
        if (::unlinkat(dir.fd, e->d_name, 0) == 0) removed << name;
    }
    ::closedir(list);
#else
    Q_UNUSED(lockFolder);
#endif
    return removed;
}
