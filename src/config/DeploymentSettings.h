#pragma once

#include <QString>

// Values an installation sets for its site, group [Deployment] of the site
// file /etc/zqconnect/deployment.ini (the package's conffile) and of
// <program folder>/deployment.ini: a key the site file sets wins, the
// program folder's file fills in the rest. The program only reads them.
// Everything but secrets has a built-in default; a secret that neither file
// sets stays empty.
class DeploymentSettings {
public:
    // Reads siteFile (when given) and <programFolder>/deployment.ini; a
    // missing or unreadable file gives nothing, the defaults stay.
    static DeploymentSettings load(const QString& programFolder, const QString& siteFile = QString());
    // The site file every program of this computer reads first.
    static QString siteFile() { return QStringLiteral("/etc/zqconnect/deployment.ini"); }
    // The settings of the running program (the site file, then the
    // executable's folder), read once.
    static const DeploymentSettings& current();

    QString defaultAdminPassword() const { return m_defaultAdminPassword; }
    QString portalAddress() const { return m_portalAddress; }
    QString portalNamespace() const { return m_portalNamespace; }
    QString portalRootContentId() const { return m_portalRootContentId; }
    QString makerWebServer() const { return m_makerWebServer; }
    QString supportPhones() const { return m_supportPhones; }
    QString mailTestRecipient() const { return m_mailTestRecipient; }
    // The largest answer, after unpacking, that a portal or online-service
    // request takes (MaxAnswerMB, 64 MB by default); a longer one is cut
    // off and fails.
    qint64 maxAnswerBytes() const { return m_maxAnswerBytes; }
    // Where the headless service serves its metrics (ServiceMetrics,
    // "127.0.0.1:9464" or a port alone); empty: no metrics. The command
    // line's --metrics goes before it.
    QString serviceMetrics() const { return m_serviceMetrics; }
    // How many days failed delivery attempts (AttemptsKeepDays) and the day
    // log files (LogKeepDays) are kept; 90 by default, 1 to 36500.
    int attemptsKeepDays() const { return m_attemptsKeepDays; }
    int logKeepDays() const { return m_logKeepDays; }
    static constexpr int kDefaultKeepDays = 90;
    static constexpr int kLongestKeepDays = 36500;
    static constexpr int kDefaultMaxAnswerMB = 64;
    static constexpr int kLargestMaxAnswerMB = 4096;

private:
    QString m_defaultAdminPassword;
    QString m_portalAddress;
    QString m_portalNamespace;
    QString m_portalRootContentId;
    QString m_makerWebServer;
    QString m_supportPhones;
    QString m_mailTestRecipient;
    QString m_serviceMetrics;
    int m_attemptsKeepDays = kDefaultKeepDays;
    int m_logKeepDays = kDefaultKeepDays;
    qint64 m_maxAnswerBytes = qint64(kDefaultMaxAnswerMB) << 20;
};
