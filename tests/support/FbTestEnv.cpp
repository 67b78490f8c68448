/*
 * Supplies Firebird databases and helper settings for tests. At load time, Q_CONSTRUCTOR_FUNCTION
 * points embedded service actions at a child zqc-admin when ZQ_BIN_DIR is set. FbTestEnv picks a
 * file path (a unique one under the server folder for Server, a temporary folder for Embedded),
 * connects as SYSDBA, creates the database, and optionally adds the connector schema; its
 * destructor drops the database. StandInServiceHelper swaps the embedded service helper for a
 * shell script and restores the previous helper when it goes away.
 */
#include "support/FbTestEnv.h"

#include <QTest>

#include "data/ConnectorSchema.h"
#include "data/fb/FbError.h"
#include "data/fb/FbServiceManager.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

namespace {
// Test processes run embedded service actions as the window does, in a
// child zqc-admin: the engine's faults of such runs (a descriptor closed
// twice by the restore of a cut backup, a service thread racing the
// engine's unload at exit) stay out of the test process. zqc-admin itself,
// which the admin tests run, serves them in-process.
void runEmbeddedServicesInChild() {
    if (!qEnvironmentVariableIsEmpty("ZQ_BIN_DIR"))
        FbServiceManager::setEmbeddedServiceHelper(programPath(QStringLiteral("zqc-admin")));
}
} // namespace
// Runs when the binary loads, before main, so every test in the process sees the helper setting.
Q_CONSTRUCTOR_FUNCTION(runEmbeddedServicesInChild)

QString FbTestEnv::sysdbaPassword() {
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (f.open(QIODevice::ReadOnly)) {
        // Reads a line such as ISC_PASSWORD = "abc" and captures abc. The quotes are optional, and
        // MultilineOption lets the match be any line of the file.
        static const QRegularExpression re(QStringLiteral("^\\s*ISC_PASSWORD\\s*=\\s*\"?([^\"\\n]*)\"?\\s*$"),
                                           QRegularExpression::MultilineOption);
        const auto m = re.match(QString::fromUtf8(f.readAll()));
        // A missing file, no matching line, or an empty value all fall through to the environment
        // variable.
        if (m.hasMatch() && !m.captured(1).isEmpty()) return m.captured(1);
    }
    const QString env = qEnvironmentVariable("ISC_PASSWORD");
    return env.isEmpty() ? QStringLiteral("masterkey") : env;
}

QStringList FbTestEnv::sysdbaParams() {
    return {QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=SYSDBA"),
            QStringLiteral("password=") + sysdbaPassword()};
}

QString FbTestEnv::uniqueServerPath(const QString& suffix) {
    return QDir(serverFolder())
        .filePath(QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16) + suffix);
}

FbTestEnv::FbTestEnv(Kind kind, Schema schema) : m_kind(kind), m_db(std::make_unique<FbDatabase>()) {
    if (kind == Server) {
        m_file = uniqueServerPath(QStringLiteral(".fdb"));
    } else {
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_file = m_tempDir->filePath(QStringLiteral("test.fdb"));
    }
    m_db->setDatabaseName(connectionString());
    m_db->setParams(sysdbaParams());
    m_db->create();
    if (schema == WithSchema) {
        try {
            ConnectorSchema::createConnectorDatabase(*m_db);
        } catch (const FbError&) {
            m_db->drop();
            throw;
        }
    }
}

FbTestEnv::~FbTestEnv() {
    // Failures are only logged, because an exception must not leave a destructor.
    try {
        m_db->open();
        m_db->drop();
    } catch (const FbError& e) {
        qWarning("test database %s not dropped: %s", qPrintable(m_file), e.what());
    }
}

QString FbTestEnv::connectionString() const {
    // Server connections go through localhost to the path as the server sees it; embedded
    // connections use the bare local path.
    return m_kind == Server ? QStringLiteral("localhost:") + m_file : m_file;
}

void FbTestEnv::addKindRows() {
    // Meant for a QTest _data function: each test function then runs once per kind.
    QTest::addColumn<FbTestEnv::Kind>("kind");
    QTest::newRow("server") << FbTestEnv::Server;
    QTest::newRow("embedded") << FbTestEnv::Embedded;
}

StandInServiceHelper::StandInServiceHelper(const QByteArray& body)
    : m_previous(FbServiceManager::embeddedServiceHelper()) {
    const QString program = m_dir.filePath(QStringLiteral("helper"));
    // With an empty body no file is written, yet the path is still installed, so the helper names
    // a program that does not exist.
    if (!body.isEmpty()) {
        QFile f(program);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(program));
        // cat drains stdin before the body runs, so the request is fully consumed whatever the
        // body does.
        f.write("#!/bin/sh\ncat >/dev/null\n" + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    FbServiceManager::setEmbeddedServiceHelper(program);
}

StandInServiceHelper::~StandInServiceHelper() {
    FbServiceManager::setEmbeddedServiceHelper(m_previous);
}
