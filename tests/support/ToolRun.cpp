/*
 * Runs programs from ZQ_BIN_DIR and reports each result as a ToolRun. runProgram and runProgramAs
 * both go through runWith. runWith sets the environment and an empty standard input. For
 * runProgramAs it also adds a step, run in the child before exec, that switches to another
 * account. The with* helpers return edited copies of an environment for passing in.
 */
#include "support/ToolRun.h"

#include <QDir>
#include <QProcess>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

QString ToolRun::describe() const {
    // The first arg fills %1 with the exit code; the second fills %2 and %3 with the two outputs.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(exitCode).arg(out, err);
}

QString programPath(const QString& name) {
    return QDir(qEnvironmentVariable("ZQ_BIN_DIR")).filePath(name);
}

namespace {
ToolRun runWith(const QString& name, const QStringList& args, const QProcessEnvironment& env, int timeoutMs,
                const std::function<void()>& inChild) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (inChild) p.setChildProcessModifier(inChild);
    // An empty standard input makes a program that reads input see end of file at once.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(programPath(name), args);
    ToolRun r;
    // The child gets up to 30 s to start, then timeoutMs to finish. Either failure kills it and
    // returns exitCode -1 with empty output.
    if (!p.waitForStarted(30000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("%1 did not finish").arg(name);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // signal is set only on a crash exit, from the code QProcess reports then; a normal exit
    // leaves it 0.
    r.signal = p.exitStatus() == QProcess::CrashExit ? p.exitCode() : 0;
    return r;
}
} // namespace

ToolRun runProgram(const QString& name, const QStringList& args, const QProcessEnvironment& env,
                   int timeoutMs) {
    return runWith(name, args, env, timeoutMs, {});
}

ToolRun runProgramAs(const QString& user, const QString& name, const QStringList& args,
                     const QProcessEnvironment& env, int timeoutMs) {
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    // With no such account nothing is started, and exitCode stays -1.
    if (!pw) {
        ToolRun r;
        r.err = QStringLiteral("no account %1").arg(user);
        return r;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    return runWith(name, args, env, timeoutMs, [uid, gid] {
        // This runs in the child before exec. The extra groups and the group change before the
        // user, because after setuid the process may no longer change them. Any failure ends the
        // child with 126, which becomes the run's exit code.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    });
}

QProcessEnvironment withoutDatabaseLogin(QProcessEnvironment env) {
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));
    return env;
}

QProcessEnvironment withOwnHome(QProcessEnvironment env, const QString& home) {
    const QDir dir(home);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    return env;
}
