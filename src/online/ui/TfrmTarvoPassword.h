#pragma once

#include "online/OnlineService.h"

#include <QDialog>

class OnlineHttp;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class UserPrompt;

// "Вхід в систему": the proxy of the online service, asked when the service
// cannot be reached. Its test button tries the maker's web server through
// the values in the fields with the dialog's own HTTP client.
class TfrmTarvoPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr int FormWidth = 540;

    TfrmTarvoPassword(OnlineService& service, UserPrompt& prompt, QWidget* parent = nullptr);
    ~TfrmTarvoPassword() override;

    QLabel* HtmlText = nullptr;
    QLineEdit* ServerI = nullptr;
    QLineEdit* ProxyPort = nullptr;
    QLineEdit* User_Name = nullptr;
    QLineEdit* Password = nullptr;
    QCheckBox* TarvoNo = nullptr;
    QPushButton* TestButton = nullptr; // "Скасувати" while the test waits
    QLabel* TestStatus = nullptr;      // what the running test tries
    QPushButton* CancelButton = nullptr;
    QPushButton* OkButton = nullptr;

    void setValues(const OnlineService::ProxyDialogValues& values);
    OnlineService::ProxyDialogValues values() const;
    void TestButtonClick();
    OnlineHttp& http() { return *m_http; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    OnlineService& m_service;
    UserPrompt& m_prompt;
    OnlineHttp* m_http;
};

// The proxy dialog of the connect command: hides the start-up splash, fills
// the fields, runs the dialog and keeps what the user confirmed (a ticked
// "not to use" marks the service as not used whatever the outcome).
// Answers whether the user confirmed.
bool runTarvoProxyDialog(OnlineService& service, UserPrompt& prompt, QWidget* parent);
