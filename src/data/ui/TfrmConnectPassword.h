#pragma once

#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class ConnectionEditor;
class UserPrompt;

// The connection dialog shown when the connector database cannot be opened:
// the connection string (with its parts editor and test), the user name and
// the password. OK opens the given connection with exactly these values and
// closes the dialog only when that succeeded.
class TfrmConnectPassword : public QDialog {
    Q_OBJECT
public:
    TfrmConnectPassword(const ConnectorSite& site, UserPrompt* prompt, QWidget* parent = nullptr);

    void SetLangNum(int langNum);
    // The connection OK opens (not owned).
    void setConnection(FbDatabase* db) { m_db = db; }
    void setFields(const ConnectionFields& fields);
    ConnectionFields fields() const;

    ConnectionEditor* ServerI = nullptr;
    QLineEdit* User_Name = nullptr;
    QLineEdit* Password = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    FbDatabase TestDatabase; // used only by the connection test

    void OkButtonClick();
    void CancelButtonClick();
    void TestButtonClick(const QString& connectionString);

private:
    ConnectorSite m_site;
    UserPrompt* m_prompt = nullptr;
    FbDatabase* m_db = nullptr;
    QLabel* m_databaseLabel = nullptr;
    QLabel* m_userLabel = nullptr;
    QLabel* m_passwordLabel = nullptr;
};

// The dialog as the database module's seam: a modal TfrmConnectPassword on
// `parent` with the language, filled with the fields and given the
// connection; on OK the fields hold the values that opened it.
ConnectionDialog makeConnectionDialog(const ConnectorSite& site, UserPrompt* prompt, int langNum,
                                      QWidget* parent = nullptr);
