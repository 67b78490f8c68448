/*
 * Builds and runs the dialog that asks for a connection string, a user and a password, then opens
 * a given FbDatabase with them. The constructor lays out the widgets and sets the Ukrainian texts,
 * and SetLangNum can switch them later. makeConnectionDialog wraps the dialog in a function for
 * the database module. That function fills the fields, hands over the connection and runs the
 * dialog modally. It copies the fields back only after OK has opened the connection. The
 * connection test runs on the dialog's own TestDatabase.
 */
#include "data/ui/TfrmConnectPassword.h"

#include "base/UserPrompt.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/fb/FbError.h"
#include "data/ui/ConnectionEditor.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmConnectPassword::TfrmConnectPassword(const ConnectorSite& site, UserPrompt* prompt, QWidget* parent)
    : QDialog(parent), m_site(site), m_prompt(prompt) {
    setObjectName(QStringLiteral("TfrmConnectPassword"));
    setFixedWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ServerI = new ConnectionEditor(QStringLiteral("ServerI"), this);
    User_Name = new QLineEdit(this);
    User_Name->setObjectName(QStringLiteral("User_Name"));
    Password = new QLineEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    m_databaseLabel = new QLabel(this);
    m_userLabel = new QLabel(this);
    m_passwordLabel = new QLabel(this);
    form->addRow(m_databaseLabel, ServerI);
    form->addRow(m_userLabel, User_Name);
    form->addRow(m_passwordLabel, Password);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    OkButton = new QPushButton(this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    // Fills every caption once, so the dialog never shows empty labels even when SetLangNum is not
    // called again.
    SetLangNum(0);

    connect(OkButton, &QPushButton::clicked, this, &TfrmConnectPassword::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TfrmConnectPassword::CancelButtonClick);
    connect(ServerI, &ConnectionEditor::testRequested, this, &TfrmConnectPassword::TestButtonClick);
}

void TfrmConnectPassword::SetLangNum(int langNum) {
    // Only 1 selects Russian; 0 and every other value give the Ukrainian texts.
    const bool ru = langNum == 1;
    setWindowTitle(ru ? QStringLiteral("Подключение к базе данных ZQ Connect")
                      : QStringLiteral("Приєднання до бази даних ZQ Connect"));
    m_databaseLabel->setText(ru ? QStringLiteral("База данных") : QStringLiteral("База даних"));
    m_userLabel->setText(ru ? QStringLiteral("Пользователь") : QStringLiteral("Користувач"));
    m_passwordLabel->setText(QStringLiteral("Пароль"));
    OkButton->setText(ru ? QStringLiteral("Подключение") : QStringLiteral("Приєднання"));
    CancelButton->setText(ru ? QStringLiteral("Отмена") : QStringLiteral("Відміна"));
    ServerI->setLanguage(langNum);
}

void TfrmConnectPassword::setFields(const ConnectionFields& fields) {
    ServerI->setText(fields.database);
    User_Name->setText(fields.user);
    Password->setText(fields.password);
}

ConnectionFields TfrmConnectPassword::fields() const {
    return {ServerI->text(), User_Name->text(), Password->text()};
}

void TfrmConnectPassword::OkButtonClick() {
    // Without a connection to open, OK does nothing and the dialog stays open.
    if (!m_db) return;
    try {
        // An open connection is closed first, so the next open uses the new name and parameters.
        if (m_db->connected()) m_db->close();
        m_db->setDatabaseName(ServerI->text());
        m_db->setParams(connectorParams(User_Name->text(), Password->text()));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            m_db->open();
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        accept();
    } catch (const FbError& e) {
        if (m_prompt)
            m_prompt->ask(DatabaseAccessAdvice::openFailureText(e, ServerI->text(), m_site.programFolder),
                          MessageKind::Error, MessageButton::Ok);
    }
}

void TfrmConnectPassword::CancelButtonClick() {
    reject();
}

void TfrmConnectPassword::TestButtonClick(const QString& connectionString) {
    // Tests on TestDatabase, so a failed test leaves the connection that OK opens untouched.
    ConnectionEditor::showConnectionTest(TestDatabase, connectionString, m_site, true, m_prompt);
}

ConnectionDialog makeConnectionDialog(const ConnectorSite& site, UserPrompt* prompt, int langNum,
                                      QWidget* parent) {
    // Captures by value, but parent is a raw pointer, so it must still exist whenever the returned
    // function is called.
    return [site, prompt, langNum, parent](FbDatabase& db, ConnectionFields& fields) {
        TfrmConnectPassword dialog(site, prompt, parent);
        dialog.SetLangNum(langNum);
        dialog.setFields(fields);
        dialog.setConnection(&db);
        const bool ok = dialog.exec() == QDialog::Accepted;
        // The caller's fields change only when OK opened the connection; on cancel they keep what
        // was passed in.
        if (ok) fields = dialog.fields();
        return ok;
    };
}
