// zqc-admin test-mail: the connection test of the "Пошта" settings for
// workstations where the connector runs without a window.

#include "MailCommands.h"

#include "AdminCommon.h"

#include "base/HtmlToText.h"
#include "base/StartupValues.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/OrganisationRegister.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbTransaction.h"
#include "mail/MailConnectionTest.h"
#include "mail/MailSettings.h"

#include <QDateTime>

using namespace admin;

namespace {

// Mail passwords come only from these two variables, never from options. A variable that is set
// but empty still replaces the stored password with an empty one.
const QString kInPasswordVariable = QStringLiteral("ZQC_MAIL_IN_PASSWORD");
const QString kOutPasswordVariable = QStringLiteral("ZQC_MAIL_OUT_PASSWORD");

// The dialog text as plain text: tags gone, escaped characters back.
QString plain(const QString& html) {
    // The test's result texts are HTML made for the dialog; they are turned into plain text and
    // trimmed before being printed.
    return HtmlToText(html).trimmed();
}

// An absent option leaves port untouched and succeeds, so the stored value stays. A given value is
// trimmed and must be a whole number from 1 to 65535: " 993 " sets 993, while "0", "70000" or
// "993a" fill error and return false.
bool readPort(const Parsed& p, const QString& option, int& port, QString& error) {
    if (!p.values.contains(option)) return true;
    bool ok = false;
    const int value = p.values.value(option).trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 65535) {
        error = QStringLiteral("Некоректний номер порту для %1: %2").arg(option, p.values.value(option));
        return false;
    }
    port = value;
    return true;
}

// Works like readPort for on/off options: only the exact text 0 or 1 after trimming is accepted,
// so "true" is an error; an absent option keeps the stored value.
bool readSwitch(const Parsed& p, const QString& option, bool& on, QString& error) {
    if (!p.values.contains(option)) return true;
    const QString value = p.values.value(option).trimmed();
    if (value != QLatin1String("0") && value != QLatin1String("1")) {
        error = QStringLiteral("Параметр %1 приймає 0 або 1").arg(option);
        return false;
    }
    on = value == QLatin1String("1");
    return true;
}

} // namespace

int MailCommands::testMail(const QStringList& args) {
    const QStringList options{
        QStringLiteral("--in-prot"),  QStringLiteral("--in-host"),  QStringLiteral("--in-port"),
        QStringLiteral("--in-ssl"),   QStringLiteral("--in-user"),  QStringLiteral("--out-host"),
        QStringLiteral("--out-port"), QStringLiteral("--out-ssl"),  QStringLiteral("--out-user"),
        QStringLiteral("--mailbox"),  QStringLiteral("--recipient"), QStringLiteral("--ca-file")};
    // Only value options and no flags; a malformed command line ends here with the usage exit
    // code, before any database is opened.
    const Parsed p = parse(args, options, {});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    // -1 marks that --in-prot was not given, so the stored protocol is kept; the name is compared
    // in lower case, so POP3 and Imap are accepted.
    int inProtocol = -1;
    if (p.values.contains(QStringLiteral("--in-prot"))) {
        const QString name = p.values.value(QStringLiteral("--in-prot")).trimmed().toLower();
        if (name == QLatin1String("pop3")) inProtocol = MailSettings::Pop3;
        else if (name == QLatin1String("imap")) inProtocol = MailSettings::Imap;
        else {
            print(stderr, QStringLiteral("Невідомий протокол вхідної пошти: %1 (pop3 або imap)")
                              .arg(p.values.value(QStringLiteral("--in-prot"))));
            return kUsageError;
        }
    }

    FbDatabase db;
    if (!open(db, p.connection(), p)) return 1;
    TSystemDescription store;
    QString code;
    try {
        // The current organisation is read first because its code selects which stored mail
        // settings are loaded, and its name and address go into the test message.
        FbTransaction tr(db, FbTransaction::ReadWrite);
        OrganisationRegister(tr).LoadCurrentOrganisation(store, code);
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося прочитати перелік підприємств:\n") + e.text());
        return 1;
    }

    const Registry registry;
    // Settings never stored for this code fall back to a default MailSettings, and each given
    // option then overrides one field; an option given with an empty value clears its field.
    MailSettings s = MailSettingsStore::load(registry, code).value_or(MailSettings());
    auto text = [&](const char* option, QString& field) {
        const QString name = QLatin1String(option);
        if (p.values.contains(name)) field = p.values.value(name);
    };
    text("--in-host", s.inHost);
    text("--in-user", s.inUser);
    text("--out-host", s.outHost);
    text("--out-user", s.outUser);
    text("--mailbox", s.mailBox);
    if (inProtocol >= 0) s.inProtocol = inProtocol;
    QString error;
    // The checks short-circuit: the first invalid option stops them, and only its message is
    // printed.
    if (!readPort(p, QStringLiteral("--in-port"), s.inPort, error) ||
        !readPort(p, QStringLiteral("--out-port"), s.outPort, error) ||
        !readSwitch(p, QStringLiteral("--in-ssl"), s.inSsl, error) ||
        !readSwitch(p, QStringLiteral("--out-ssl"), s.outSsl, error)) {
        print(stderr, error);
        return kUsageError;
    }
    if (qEnvironmentVariableIsSet(qPrintable(kInPasswordVariable)))
        s.inPassword = qEnvironmentVariable(qPrintable(kInPasswordVariable));
    if (qEnvironmentVariableIsSet(qPrintable(kOutPasswordVariable)))
        s.outPassword = qEnvironmentVariable(qPrintable(kOutPasswordVariable));
    const QString recipient =
        p.values.value(QStringLiteral("--recipient"), DeploymentSettings::current().mailTestRecipient());

    MailTransferOptions transfer;
    transfer.caFile = p.values.value(QStringLiteral("--ca-file"));
    MailPortState ports;
    const MailRequest incoming = MailConnectionTest::incomingRequest(s, ports);
    // The incoming test runs first, and the outgoing one runs whatever that result was, so both
    // outcomes are printed; the same ports state is passed to both requests.
    const MailOutcome in = MailClient::perform(incoming, transfer);
    print(stdout, plain(MailConnectionTest::resultText(incoming, in)));

    const MailConnectionTest::Organisation organisation{
        code, SettingKeys::getString(&store, SettingKeys::Key::ZQR_MS_NAME),
        SettingKeys::getString(&store, SettingKeys::Key::ZQR_MS_ADR)};
    const MailTestMessage message = MailConnectionTest::testMessage(s, recipient, program::version(), organisation,
                                                                    QDateTime::currentDateTime());
    const MailRequest outgoing = MailConnectionTest::outgoingRequest(s, ports, message);
    const MailOutcome out = MailClient::perform(outgoing, transfer);
    print(stdout, plain(MailConnectionTest::resultText(outgoing, out)));
    // Returns 0 only when both tests succeeded, otherwise 1.
    return in.ok && out.ok ? 0 : 1;
}
