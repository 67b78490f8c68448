#pragma once

#include "mail/MailConnectionTest.h"
#include "mail/MailPortRule.h"
#include "mail/MailSettings.h"

#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class Registry;
class TSystemDescription;
class UserPrompt;

// The "Пошта" tab of the settings page: the organisation's mailbox, the
// incoming and outgoing server settings, the two stored mail switches, the
// provider presets and the connection test. The tab shows the settings of
// the organisation whose TIN the page holds: the current organisation's from
// the settings store, another's from the user's registry; edits made since
// then stay when the TIN changes.
class MailTab : public QWidget {
    Q_OBJECT
public:
    explicit MailTab(QWidget* parent = nullptr);
    ~MailTab() override;

    QLineEdit* MS_EMAIL_BOX = nullptr;
    QComboBox* MS_EMAIL_IN_PROT = nullptr;
    QLineEdit* MS_EMAIL_IN_HOST = nullptr;
    QLineEdit* MS_EMAIL_IN_PORT = nullptr;
    QCheckBox* MS_EMAIL_IN_SSL = nullptr;
    QLineEdit* MS_EMAIL_IN_USER = nullptr;
    QLineEdit* MS_EMAIL_IN_PASS = nullptr;
    QComboBox* MS_EMAIL_OUT_PROT = nullptr;
    QLineEdit* MS_EMAIL_OUT_HOST = nullptr;
    QLineEdit* MS_EMAIL_OUT_PORT = nullptr;
    QCheckBox* MS_EMAIL_OUT_SSL = nullptr;
    QLineEdit* MS_EMAIL_OUT_USER = nullptr;
    QLineEdit* MS_EMAIL_OUT_PASS = nullptr;
    QCheckBox* EMailAuto = nullptr;
    QCheckBox* EMailMSGDel = nullptr;
    QPushButton* TestEmailButton = nullptr;
    // While a test runs: what it tries and for how long, and "Скасувати".
    QLabel* TestStatus = nullptr;
    QPushButton* CancelTestButton = nullptr;
    QToolButton* cxButton2 = nullptr; // "Встановити параметри для сервісу:"
    QMenu* ServisPopupMenu = nullptr;
    QAction* ServisUkrButton = nullptr;
    QAction* ServisUkrIMAPButton = nullptr;
    QAction* ServisGMailButton = nullptr;
    QAction* ServisGMailIMAPButton = nullptr;

    MailSettings settings() const;
    // Shows `settings`; what was edited before is forgotten.
    void setSettings(const MailSettings& settings);

    // Where the dialogs go (none: no dialogs).
    void setPrompt(UserPrompt* prompt) { m_prompt = prompt; }
    // The settings store and the registry the tab loads organisations from.
    void setSources(TSystemDescription* store, Registry* registry);
    // The organisation the test message names (the page's TIN, name and address).
    void setOrganisationSource(std::function<MailConnectionTest::Organisation()> source);
    void setRecipient(const QString& recipient) { m_recipient = recipient; }
    QString recipient() const { return m_recipient; }
    void setProgramVersion(const QString& version) { m_version = version; }
    void setTransferOptions(const MailTransferOptions& options) { m_options = options; }
    const MailTransferOptions& transferOptions() const { return m_options; }
    // The TLS modes the previous tests left (kept for the window's lifetime).
    MailPortState& portState() { return m_ports; }

    // Shows the settings of the organisation `tin`: the store's when it is the
    // current one, else those stored for it (empty when none).
    void loadOrganisation(const QString& tin);
    // The page's TIN changed: loadOrganisation() unless the tab was edited.
    void organisationChanged(const QString& tin);
    bool isEdited() const { return m_edited; }
    // After the page was saved: keeps the store's settings for `tin` in the
    // registry (synced) and starts afresh.
    void saveForOrganisation(const QString& tin);

    // The preset menu's items.
    void ServisUkrButtonClick();
    void ServisUkrIMAPButtonClick();
    void ServisGMailButtonClick();
    void ServisGMailIMAPButtonClick();
    // Every mailbox text is accepted.
    bool MS_EMAIL_BOXPropertiesValidate(const QString& text) const;

    // The connection test: incoming, then outgoing, a dialog after each.
    void TestEmailButtonClick();
    bool isTestRunning() const { return m_testing; }
    // Ends the running test: its transfer stops within about a second and
    // no further part or dialog follows.
    void CancelTestButtonClick();

signals:
    // Both parts of a test are done and their dialogs closed.
    void testFinished();

private:
    void applyPreset(int item);
    void onTransferFinished(const MailRequest& request, const MailOutcome& outcome);
    void setBusy(bool busy);
    void startTransfer(const MailRequest& request);
    void showProgress();
    void finishTest(const QString& status);
    void markEdited() { m_edited = true; }

    UserPrompt* m_prompt = nullptr;
    TSystemDescription* m_store = nullptr;
    Registry* m_registry = nullptr;
    std::function<MailConnectionTest::Organisation()> m_organisation;
    QString m_recipient;
    QString m_version;
    MailTransferOptions m_options;
    MailPortState m_ports;
    MailTestRunner* m_runner = nullptr;
    MailSettings m_testSettings; // what the running test was started with
    bool m_testing = false;
    bool m_cancelled = false;
    QString m_tried;          // what the running part tries
    qint64 m_partStarted = 0; // when it started (ms since the epoch)
    QTimer* m_progressTimer = nullptr;
    bool m_busyCursor = false;
    bool m_edited = false;
};
