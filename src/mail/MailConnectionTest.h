#pragma once

#include "mail/MailClient.h"
#include "mail/MailMessage.h"
#include "mail/MailSettings.h"

#include <QObject>

#include <atomic>
#include <thread>

// The connection test of the mail settings: the incoming server (POP3 or
// IMAP) is asked for the number of messages, then a test message goes out
// through the SMTP server, whatever the incoming result was.
namespace MailConnectionTest {

// The organisation the test message names.
struct Organisation {
    QString code;
    QString name;
    QString address;
};

// The incoming test: POP3 for list position 0, IMAP otherwise; implicit TLS
// when SSL is on; the port by the rule of `ports` (updated).
MailRequest incomingRequest(const MailSettings& settings, MailPortState& ports);
// The outgoing test: SMTP with STARTTLS when SSL is on; login only when the
// password is not empty; the port by the rule of `ports` (updated).
MailRequest outgoingRequest(const MailSettings& settings, MailPortState& ports, const MailTestMessage& message);

// The test message: From and Reply-To the mailbox, the recipient, subject
// and the four lines of the organisation at `now`.
MailTestMessage testMessage(const MailSettings& settings, const QString& recipient, const QString& version,
                            const Organisation& organisation, const QDateTime& now);

// The texts of the four dialogs.
QString incomingSuccessText(qint64 count, bool imap);
QString incomingErrorText(const QString& error);
QString outgoingSuccessText();
QString outgoingErrorText(const QString& error);

// The dialog text for an outcome of `request`.
QString resultText(const MailRequest& request, const MailOutcome& outcome);

// What a running test tries, for the line beside its buttons: "Вхідна пошта:
// IMAP з TLS, imap.example.com:993, користувач u@example.com".
QString progressText(const MailRequest& request);

} // namespace MailConnectionTest

// Runs one mail transfer on a worker thread so the window stays responsive;
// `finished` arrives on the runner's thread. Destroying the runner cancels a
// running transfer and waits for its thread (about a second at most).
class MailTestRunner : public QObject {
    Q_OBJECT
public:
    explicit MailTestRunner(QObject* parent = nullptr);
    ~MailTestRunner() override;

    bool isRunning() const { return m_thread.joinable() && !m_done; }
    // Starts the transfer; false when one is still running.
    bool start(const MailRequest& request, const MailTransferOptions& options);
    // Ends the running transfer within about a second; `finished` still
    // arrives, with the transfer's "interrupted" failure.
    void cancel() { m_abort = true; }

signals:
    void finished(const MailRequest& request, const MailOutcome& outcome);

private:
    void join();

    std::thread m_thread;
    std::atomic_bool m_abort{false};
    bool m_done = true;
};
