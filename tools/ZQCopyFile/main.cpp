// ZQCopyFile "<folder>/ZQConnect.e32": waits for the connector to exit,
// replaces its executable with the staged build and starts it again.
#include "CopyJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.at(1).trimmed().isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(QStringLiteral("Використання: ZQCopyFile \"<шлях>/ZQConnect.e32\"")));
        return 1;
    }
    CopyJob job;
    job.stagedFile = QFileInfo(args.at(1)).absoluteFilePath();
    const QString folder = QFileInfo(job.stagedFile).absolutePath();
#ifdef Q_OS_WIN
    job.executable = QDir(folder).filePath(QStringLiteral("ZQConnect.exe"));
#else
    job.executable = QDir(folder).filePath(QStringLiteral("ZQConnect"));
#endif
    QString error;
    const int rc = job.run(error);
    if (rc != 0) std::fprintf(stderr, "%s\n", qUtf8Printable(error));
    return rc;
}
