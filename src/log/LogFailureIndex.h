#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

class ActivityLog;

// The portal's answers to failed messages as the day logs of this computer
// recorded them ("Помилка: msg NNNNNNNN Error: ..."): the newest day first,
// the last such line of a message in a file. Each file is read once per
// change of its size or time.
class LogFailureIndex {
public:
    // How far back the day logs are searched, and the largest file read.
    static constexpr int Days = 7;
    static constexpr qint64 MaxFileBytes = qint64(64) << 20;

    explicit LogFailureIndex(const ActivityLog& log) : m_log(log) {}
    // Empty when no day log holds a failure line of message `id`.
    QString find(int id);

private:
    struct File {
        qint64 size = -1;
        QDateTime modified;
        QHash<int, QString> byId;
    };
    const ActivityLog& m_log;
    QHash<QString, File> m_files;
};
