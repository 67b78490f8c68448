#include <QtTest>

#include "host/HostMessages.h"
#include "log/ActivityLog.h"

#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QDateTime kNoon(QDate(2024, 3, 12), QTime(12, 5, 9));

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int fileMode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A log writing into a temporary folder at a fixed time.
struct LogFixture {
    QTemporaryDir dir;
    ActivityLog log;
    QDateTime time = kNoon;
    LogFixture() {
        log.setFolder(dir.filePath(QStringLiteral("ZQConnect")));
        log.setClock([this] { return time; });
    }
    QString todayFile() const { return log.fileNameFor(time.date()); }
    QByteArray todayText() const { return readAll(todayFile()); }
    void drain(int maxTicks = 100000) {
        for (int i = 0; i < maxTicks && log.pendingCount() > 0; ++i)
            log.TimerLogTimer();
    }
};

} // namespace

class TestActivityLog : public QObject {
    Q_OBJECT
private slots:
    void fileLineRule_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Сервіс запущено"
                               << "12/03/2024 12:05:09 Сервіс запущено";
        QTest::newRow("empty stays empty") << ""
                                           << "";
        QTest::newRow("own date d/m/y") << "01/02/2023 08:00:00 старий запис"
                                        << "01/02/2023 08:00:00 старий запис";
        QTest::newRow("slashes at 3 and 6 only") << "ab/cd/ef"
                                                 << "ab/cd/ef";
        QTest::newRow("iso date gets stamp") << "2023-02-01 08:00 x"
                                             << "12/03/2024 12:05:09 2023-02-01 08:00 x";
        QTest::newRow("short date form") << "1/2/2023 x"
                                         << "12/03/2024 12:05:09 1/2/2023 x";
        QTest::newRow("too short for a date") << "ab/de"
                                              << "12/03/2024 12:05:09 ab/de";
        QTest::newRow("blank line is not empty") << " "
                                                 << "12/03/2024 12:05:09  ";
    }
    void fileLineRule() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(ActivityLog::fileLine(line, kNoon), expected);
    }

    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("crlf") << "a\r\nb" << QStringList{"a", "b"};
        QTest::newRow("lf and cr") << "a\nb\rc" << QStringList{"a", "b", "c"};
        QTest::newRow("leading cr") << "\rЗавантаження програми" << QStringList{"", "Завантаження програми"};
        QTest::newRow("trailing break") << "a\r\n" << QStringList{"a"};
        QTest::newRow("empty line inside") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::newRow("lf cr is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("empty text") << "" << QStringList{};
    }
    void splitLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(ActivityLog::splitLines(text), lines);
    }

    // A multi-line entry stays one entry: stamped once, the later lines
    // indented, in the pane and in the file.
    void addLogShowsOneMemoEntryAndWritesEachLine() {
        LogFixture f;
        QSignalSpy memo(&f.log, &ActivityLog::memoLine);
        f.log.AddLog(LogSeverity::Info, QStringLiteral("перший\r\nдругий"));
        QCOMPARE(memo.size(), 1);
        QCOMPARE(memo.at(0).at(0).toString(), QStringLiteral("12/03/2024 12:05:09 перший\n    другий"));
        QCOMPARE(f.log.pendingCount(), 1);
        f.time = f.time.addSecs(3); // the file carries the time of writing
        f.log.TimerLogTimer();
        QCOMPARE(f.todayText(), QStringLiteral("12/03/2024 12:05:12 перший\r\n    другий\r\n").toUtf8());
        QCOMPARE(f.log.pendingCount(), 0);
        QVERIFY(!f.log.isLogSave());
    }

    // Whatever an entry holds (its own line breaks, text that looks like a
    // stamped line, a journal priority, terminal escapes), the file gets
    // exactly one stamped line for it, and the entry (severity, text
    // without stamp, fields) goes to entryAdded unchanged but for the
    // escaped control characters.
    void entryNeverMakesAnotherEntry_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileText");
        QTest::newRow("forged stamped line")
            << "Msg 00000001 Ok: OK\r\n01/01/2020 00:00:00 Помилка: msg 00000002 Error: FORGED"
            << "12/03/2024 12:05:09 Msg 00000001 Ok: OK\r\n    01/01/2020 00:00:00 Помилка: msg 00000002 "
               "Error: "
               "FORGED\r\n";
        QTest::newRow("journal priority") << "a\n<0>b"
                                          << "12/03/2024 12:05:09 a\r\n    <0>b\r\n";
        QTest::newRow("own date at the start") << "01/01/2020 00:00:00 x"
                                               << "12/03/2024 12:05:09 01/01/2020 00:00:00 x\r\n";
        QTest::newRow("escape and nul") << QStringLiteral("a\x1b[2Jb") + QChar(0) + QStringLiteral("c")
                                        << "12/03/2024 12:05:09 a\\x1b[2Jb\\x00c\r\n";
        QTest::newRow("unicode line separator") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b")
                                                << "12/03/2024 12:05:09 a\\u2028b\r\n";
    }
    void entryNeverMakesAnotherEntry() {
        QFETCH(QString, text);
        QFETCH(QString, fileText);
        LogFixture f;
        QList<LogEntry> entries;
        connect(&f.log, &ActivityLog::entryAdded, this, [&](const LogEntry& e) { entries << e; });
        f.log.AddLog(LogSeverity::Warning, text,
                     LogFields{7, QStringLiteral("123"), QStringLiteral("failed")});
        f.log.TimerLogTimer();
        QCOMPARE(QString::fromUtf8(f.todayText()), fileText);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(int(entries[0].severity), int(LogSeverity::Warning));
        QCOMPARE(entries[0].fields.messageId, 7);
        QVERIFY(!entries[0].text.contains(QLatin1Char('\r')));
    }

    // Outside text becomes part of one line: nothing in it breaks the line.
    void outsideTextIsOneLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("crlf") << "OK\r\n01/01/2020"
                              << "OK\\r\\n01/01/2020";
        QTest::newRow("priority") << "\n<0>x"
                                  << "\\n<0>x";
        QTest::newRow("tab and del") << QStringLiteral("a\tb") + QChar(0x7f) << "a\\tb\\x7f";
        QTest::newRow("c1 next line") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") << "a\\x85b";
        QTest::newRow("paragraph separator") << QStringLiteral("a") + QChar(0x2029) << "a\\u2029";
        QTest::newRow("plain stays") << "Помилка 500: Internal"
                                     << "Помилка 500: Internal";
    }
    void outsideTextIsOneLine() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(LogText::outside(text), escaped);
    }

    // Day files older than the keep time go at the first tick and at the
    // first tick of each new day; other files, folders and links stay.
    void oldDayFilesAreRemoved() {
        LogFixture f;
        f.log.setKeepDays(90);
        QDir folder(f.log.folder());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        auto touch = [&](const QString& name) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        const QDate today = f.time.date();
        const QString kept = f.log.fileNameFor(today.addDays(-90));
        const QString old = f.log.fileNameFor(today.addDays(-91));
        const QString older = f.log.fileNameFor(today.addDays(-400));
        for (const QString& path : {kept, old, older})
            touch(QFileInfo(path).fileName());
        touch(QStringLiteral("ZQConnect-notadate.log"));
        touch(QStringLiteral("UP-2020-01-01.txt"));
        QVERIFY(QFile::link(older, folder.filePath(QStringLiteral("ZQConnect-2000-01-01.log"))));
        QVERIFY(folder.mkdir(QStringLiteral("ZQConnect-2001-01-01.log")));

        f.log.AddLog(LogSeverity::Info, QStringLiteral("x"));
        f.log.TimerLogTimer();
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(older));
        for (const QString& name :
             {QStringLiteral("ZQConnect-notadate.log"), QStringLiteral("UP-2020-01-01.txt"),
              QStringLiteral("ZQConnect-2001-01-01.log")})
            QVERIFY2(QFileInfo::exists(folder.filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("ZQConnect-2000-01-01.log"))).isSymLink());

        // The next day, the file that was just kept has become too old.
        f.time = f.time.addDays(1);
        f.log.AddLog(LogSeverity::Info, QStringLiteral("y"));
        f.log.TimerLogTimer();
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY(QFileInfo::exists(f.log.fileNameFor(f.time.date())));
    }

    void textStartingWithCarriageReturnGivesEmptyLineFirst() {
        LogFixture f;
        f.log.AddLog(LogSeverity::Info, QStringLiteral("\rЗавантаження програми"));
        f.log.TimerLogTimer();
        QCOMPARE(f.todayText(), QStringLiteral("\r\n12/03/2024 12:05:09 Завантаження програми\r\n").toUtf8());
    }

    // A tick writes every queued entry, in order, so a busy pass leaves no
    // backlog; entries queued later wait for the next tick.
    void everyQueuedEntryPerTickInOrder() {
        LogFixture f;
        for (int i = 1; i <= 300; ++i)
            f.log.AddLog(LogSeverity::Info, QStringLiteral("entry %1").arg(i));
        f.log.TimerLogTimer();
        QCOMPARE(f.log.pendingCount(), 0);
        QByteArray expected;
        for (int i = 1; i <= 300; ++i)
            expected += "12/03/2024 12:05:09 entry " + QByteArray::number(i) + "\r\n";
        QCOMPARE(f.todayText(), expected);
        f.log.TimerLogTimer(); // empty queue: nothing happens
        QCOMPARE(f.todayText(), expected);
        f.time = f.time.addSecs(1);
        f.log.AddLog(LogSeverity::Info, QStringLiteral("next"));
        f.log.TimerLogTimer();
        QVERIFY(f.todayText().endsWith("entry 300\r\n12/03/2024 12:05:10 next\r\n"));
    }

    void existingDayFileIsAppendedTo() {
        LogFixture f;
        QVERIFY(QDir().mkpath(f.log.folder()));
        {
            QFile file(f.todayFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier\r\n");
        }
        f.log.AddLog(LogSeverity::Info, QStringLiteral("later"));
        f.log.TimerLogTimer();
        QCOMPARE(f.todayText(), QByteArray("earlier\r\n12/03/2024 12:05:09 later\r\n"));
    }

    void dayChangeStartsNewFile() {
        LogFixture f;
        QCOMPARE(QFileInfo(f.todayFile()).fileName(), QStringLiteral("ZQConnect-2024-03-12.log"));
        f.time = QDateTime(QDate(2024, 3, 12), QTime(23, 59, 59));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("before midnight"));
        f.log.TimerLogTimer();
        f.log.AddLog(LogSeverity::Info, QStringLiteral("queued before midnight"));
        f.time = QDateTime(QDate(2024, 3, 13), QTime(0, 0, 1));
        f.log.TimerLogTimer();
        QCOMPARE(readAll(f.log.fileNameFor(QDate(2024, 3, 12))),
                 QByteArray("12/03/2024 23:59:59 before midnight\r\n"));
        QCOMPARE(readAll(f.log.fileNameFor(QDate(2024, 3, 13))),
                 QByteArray("13/03/2024 00:00:01 queued before midnight\r\n"));
    }

    void folderThatCannotBeCreatedLosesEntriesSilently() {
        LogFixture f;
        // A regular file where the folder should be: no folder can be made.
        const QString blocker = f.dir.filePath(QStringLiteral("blocker"));
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        f.log.setFolder(QDir(blocker).filePath(QStringLiteral("ZQConnect")));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("lost"));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("lost too"));
        f.log.TimerLogTimer();
        QCOMPARE(f.log.pendingCount(), 0); // the failed entries are dropped, not retried
        QVERIFY(!f.log.isLogSave());
        f.log.setFolder(f.dir.filePath(QStringLiteral("ok")));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("kept"));
        f.log.TimerLogTimer();
        // The file says what it missed.
        QCOMPARE(f.todayText(), QStringLiteral("12/03/2024 12:05:09 Не записано рядків журналу: 2\r\n"
                                               "12/03/2024 12:05:09 kept\r\n")
                                    .toUtf8());
    }

    // The day's file holds portal answers: created 0600 whatever the umask,
    // a wider file made earlier is narrowed, and a link planted at its name
    // is never followed.
    void dayFileIsPrivate() {
        LogFixture f;
        const mode_t oldMask = ::umask(022);
        f.log.AddLog(LogSeverity::Info, QStringLiteral("first"));
        f.log.TimerLogTimer();
        ::umask(oldMask);
        QCOMPARE(fileMode(f.todayFile()), 0600);

        QVERIFY(QFile::setPermissions(f.todayFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadGroup | QFileDevice::ReadOther));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("second"));
        f.log.TimerLogTimer();
        QCOMPARE(fileMode(f.todayFile()), 0600);
        QCOMPARE(f.todayText(), QByteArray("12/03/2024 12:05:09 first\r\n12/03/2024 12:05:09 second\r\n"));

        // Tomorrow's name is a link to a file of someone else's choosing.
        const QString target = f.dir.filePath(QStringLiteral("target"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("untouched\n");
        }
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        f.time = f.time.addDays(1);
        QVERIFY(QFile::link(target, f.todayFile()));
        f.log.AddLog(LogSeverity::Info, QStringLiteral("not through the link"));
        f.log.TimerLogTimer();
        QCOMPARE(readAll(target), QByteArray("untouched\n"));
        QCOMPARE(fileMode(target), 0644);
    }

    // A full disk (here: the file size limit) never leaves a line cut in the
    // middle; the lines it cost are counted once writing works again.
    void fullDiskKeepsWholeLinesAndSaysWhatWasLost() {
        LogFixture f;
        f.log.AddLog(LogSeverity::Info, QStringLiteral("before"));
        f.log.TimerLogTimer();
        const QByteArray before = f.todayText();
        QCOMPARE(before, QByteArray("12/03/2024 12:05:09 before\r\n"));

        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        // Room for one line (45 bytes) and a part of the next.
        tight.rlim_cur = static_cast<rlim_t>(before.size() + 50);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        for (int i = 1; i <= 4; ++i)
            f.log.AddLog(LogSeverity::Info, QStringLiteral("line %1 of the full disk").arg(i));
        f.log.TimerLogTimer();
        f.log.AddLog(LogSeverity::Info, QStringLiteral("still full"));
        f.log.TimerLogTimer();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(f.todayText(), before + "12/03/2024 12:05:09 line 1 of the full disk\r\n");
        f.log.AddLog(LogSeverity::Info, QStringLiteral("room again"));
        f.log.TimerLogTimer();
        f.log.AddLog(LogSeverity::Info, QStringLiteral("and on"));
        f.log.TimerLogTimer();
        QCOMPARE(f.todayText(), before + "12/03/2024 12:05:09 line 1 of the full disk\r\n"
                                         "12/03/2024 12:05:09 Не записано рядків журналу: 4\r\n"
                                         "12/03/2024 12:05:09 room again\r\n"
                                         "12/03/2024 12:05:09 and on\r\n");
    }

    void logMessageForms() {
        LogFixture f;
        QSignalSpy memo(&f.log, &ActivityLog::memoLine);
        QCOMPARE(logHostMessage(f.log, 1, 0), HostResult(0));
        QCOMPARE(logHostMessage(f.log, 0, 0), HostResult(0));
        QCOMPARE(f.log.pendingCount(), 0);

        // A line of the list is one line of the file, whatever it holds.
        auto* list =
            new QStringList{QStringLiteral("01/02/2023 10:00:00 з датою"), QStringLiteral("2023-02-01 без"),
                            QStringLiteral("a\r\n01/01/2020 00:00:00 b")};
        logHostMessage(f.log, 1, hostListParam(list)); // the log owns and frees the list
        const QString text = QStringLiteral("текст\r\nрядок");
        logHostMessage(f.log, 0, hostTextParam(text));
        QCOMPARE(memo.size(), 0); // file only
        f.drain();
        QCOMPARE(f.todayText(),
                 QStringLiteral("01/02/2023 10:00:00 з датою\r\n12/03/2024 12:05:09 2023-02-01 без\r\n"
                                "12/03/2024 12:05:09 a\\r\\n01/01/2020 00:00:00 b\r\n"
                                "12/03/2024 12:05:09 текст\r\n12/03/2024 12:05:09 рядок\r\n")
                     .toUtf8());
    }

    void fullQueueStillShowsMemo() {
        LogQueue queue(2);
        QVERIFY(queue.pushBack({QStringLiteral("a")}));
        QVERIFY(queue.pushBack({QStringLiteral("b")}));
        QVERIFY(!queue.pushBack({QStringLiteral("c")}));
        QCOMPARE(queue.takeFront().value().lines, QStringList{QStringLiteral("a")});
        QCOMPARE(queue.size(), 1);
    }

    void timerWritesTwentyEntriesInOrder() {
        LogFixture f;
        f.log.setClock({});
        for (int i = 0; i < 20; ++i)
            f.log.AddLog(LogSeverity::Info, QStringLiteral("entry %1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(f.log.pendingCount(), 20);
        f.log.startTimer();
        QVERIFY(f.log.timerActive());
        QTRY_COMPARE_WITH_TIMEOUT(f.log.pendingCount(), 0, 20000);
        f.log.stopTimer();
        const QDir folder(f.log.folder());
        const QStringList files =
            folder.entryList({QStringLiteral("ZQConnect-*.log")}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        QStringList entries;
        for (const QString& name : files)
            for (const QByteArray& line : readAll(folder.filePath(name)).split('\n'))
                if (!line.isEmpty()) entries << QString::fromUtf8(line.trimmed()).mid(20);
        QStringList expected;
        for (int i = 0; i < 20; ++i)
            expected << QStringLiteral("entry %1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(entries, expected);
    }

    void manyThreadsQueueConcurrently() {
        LogFixture f;
        constexpr int threads = 8;
        constexpr int perThread = 400;
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            workers << QThread::create([&f, t] {
                for (int i = 0; i < perThread; ++i) {
                    if (i % 2)
                        f.log.addLines({QStringLiteral("t%1 n%2").arg(t).arg(i)});
                    else
                        f.log.queueText(QStringLiteral("t%1 n%2").arg(t).arg(i));
                }
            });
        }
        for (QThread* w : workers)
            w->start();
        for (QThread* w : workers) {
            QVERIFY(w->wait(30000));
            delete w;
        }
        QCOMPARE(f.log.pendingCount(), qsizetype(threads * perThread));
        f.drain();
        const QList<QByteArray> lines = f.todayText().split('\n');
        QList<int> next(threads, 0);
        int count = 0;
        for (const QByteArray& raw : lines) {
            if (raw.isEmpty()) continue;
            QVERIFY(raw.endsWith('\r'));
            const QString text = QString::fromUtf8(raw.chopped(1)).mid(20);
            const int t = text.section(QLatin1Char(' '), 0, 0).mid(1).toInt();
            const int n = text.section(QLatin1Char(' '), 1, 1).mid(1).toInt();
            QCOMPARE(n, next[t]); // each thread's entries stay in its order
            ++next[t];
            ++count;
        }
        QCOMPARE(count, threads * perThread);
    }

    void defaultFolderIsUnderGenericData() {
        QVERIFY(ActivityLog::defaultFolder().endsWith(QStringLiteral("/ZQConnect")));
        ActivityLog log;
        QCOMPARE(log.folder(), ActivityLog::defaultFolder());
    }
};

QTEST_GUILESS_MAIN(TestActivityLog)
#include "tst_activity_log.moc"
