/*
 * Reads the [Deployment] group from the site file and then from the program folder's file, taking
 * each key from the first file that holds it. The texts become a DeploymentSettings, and anything
 * absent or out of range keeps its default. current() builds one instance on its first call, from
 * the executable's folder and the site file.
 */
#include "config/DeploymentSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <memory>
#include <vector>

namespace {
// The files in the order they are asked; the first that sets a key gives it.
class LayeredIni {
public:
    explicit LayeredIni(const QStringList& files) {
        for (const QString& file : files) {
            // An empty path, for example no site file passed, adds no layer, so the program
            // folder's file answers alone.
            if (file.isEmpty()) continue;
            m_layers.push_back(std::make_unique<QSettings>(file, QSettings::IniFormat));
            m_layers.back()->beginGroup(QStringLiteral("Deployment"));
        }
    }
    QVariant value(const QString& key, const QVariant& def = QVariant()) const {
        for (const auto& layer : m_layers)
            if (layer->contains(key)) return layer->value(key);
        return def;
    }

private:
    std::vector<std::unique_ptr<QSettings>> m_layers;
};
} // namespace

DeploymentSettings DeploymentSettings::load(const QString& programFolder, const QString& siteFile) {
    const LayeredIni ini({siteFile, QDir(programFolder).filePath(QStringLiteral("deployment.ini"))});
    // Both the stored value and the default are trimmed.
    auto text = [&ini](const char* key, const QString& def) {
        return ini.value(QLatin1String(key), def).toString().trimmed();
    };
    DeploymentSettings s;
    // Read untrimmed and without a default, so blanks around the password are kept and an unset
    // key gives an empty text.
    s.m_defaultAdminPassword = ini.value(QStringLiteral("DefaultAdminPassword")).toString();
    s.m_portalAddress = text("PortalAddress", QStringLiteral("http://127.0.0.1:8080/axis/services"));
    s.m_portalNamespace = text("PortalNamespace", QStringLiteral("http://portal.service.customs.example/"));
    s.m_portalRootContentId = text("PortalRootContentId", QStringLiteral("<rootpart@soapui.org>"));
    s.m_makerWebServer = text("MakerWebServer", QStringLiteral("http://127.0.0.1:8086"));
    s.m_supportPhones = text("SupportPhones", QString());
    s.m_mailTestRecipient = text("MailTestRecipient", QString());
    s.m_serviceMetrics = text("ServiceMetrics", QString()).trimmed();
    // A value that is no whole number of megabytes in range keeps the default.
    bool ok = false;
    const int megabytes = text("MaxAnswerMB", QString()).toInt(&ok);
    // The cast comes before the shift so 4096 << 20 does not overflow int. Example: "128" gives
    // 134217728 bytes; "0", "5000" or "abc" keep 64 MB.
    if (ok && megabytes >= 1 && megabytes <= kLargestMaxAnswerMB) s.m_maxAnswerBytes = qint64(megabytes) << 20;
    // A value that is no whole number of days in range keeps the default.
    auto days = [&text](const char* key) {
        bool isNumber = false;
        const int value = text(key, QString()).toInt(&isNumber);
        // Example: "30" gives 30, while "0", "40000" or an unset key give 90.
        return isNumber && value >= 1 && value <= kLongestKeepDays ? value : kDefaultKeepDays;
    };
    s.m_attemptsKeepDays = days("AttemptsKeepDays");
    s.m_logKeepDays = days("LogKeepDays");
    return s;
}

const DeploymentSettings& DeploymentSettings::current() {
    // A function-local static: the files are read once, on the first call, and later edits to them
    // are not seen by this process.
    static const DeploymentSettings settings = load(QCoreApplication::applicationDirPath(), siteFile());
    return settings;
}
