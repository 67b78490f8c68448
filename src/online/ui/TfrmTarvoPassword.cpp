/*
 * Builds the proxy login dialog in Ukrainian or Russian, chosen by the service's language, and
 * runs it for the connect command. The fields are filled from and read back into the service's
 * ProxyDialogValues. The test button runs the service's connection test with the dialog's own
 * OnlineHttp, which gets no cookie store and a capped timeout; pressing the same button again
 * cancels a test still waiting. runTarvoProxyDialog hides a visible splash and adds the last
 * connect error to the header. It then runs the dialog modally and hands the values and the user's
 * choice back to the service.
 */
#include "online/ui/TfrmTarvoPassword.h"

#include "base/UserPrompt.h"
#include "online/OnlineHttp.h"
#include "widgets/Splash.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Language 1 picks the Russian text; any other value picks the Ukrainian.
QString tr2(int lang, const char* ukrainian, const char* russian) {
    return QString::fromUtf8(lang == 1 ? russian : ukrainian);
}
} // namespace

TfrmTarvoPassword::TfrmTarvoPassword(OnlineService& service, UserPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_service(service), m_prompt(prompt), m_http(new OnlineHttp(nullptr, this)) {
    setObjectName(QStringLiteral("TfrmTarvoPassword"));
    const int lang = service.language();
    setWindowTitle(tr2(lang, "Вхід в систему", "Вход в систему"));
    setFixedWidth(FormWidth);
    // The test waits at most 30 s, or less if the default timeout is shorter.
    m_http->setTimeout(qMin(OnlineHttp::kDefaultTimeoutMs, 30000));

    HtmlText = new QLabel(tr2(lang,
                              "<B>Підключення до мережевого сервісу WWW ZQOffice</B><br>Задайте адресу проксі сервера "
                              "та порт, користувача та пароль для підключення до мережевого сервісу WWW ZQOffice ",
                              "<B>Подключение к сетевому сервису WWW ZQOffice</B><br>Задайте адрес прокси сервера и "
                              "порт, пользователя и пароль для подключения к сетевому сервису WWW ZQOffice "));
    HtmlText->setTextFormat(Qt::RichText);
    HtmlText->setWordWrap(true);

    ServerI = new QLineEdit;
    ServerI->setObjectName(QStringLiteral("ServerI"));
    ProxyPort = new QLineEdit;
    ProxyPort->setObjectName(QStringLiteral("ProxyPort"));
    ProxyPort->setMaximumWidth(90);
    User_Name = new QLineEdit;
    User_Name->setObjectName(QStringLiteral("User_Name"));
    Password = new QLineEdit;
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    TarvoNo = new QCheckBox(tr2(lang, "Не використовувати мережевий сервіс", "Не использовать сетевой сервис"));
    TarvoNo->setObjectName(QStringLiteral("TarvoNo"));

    TestButton = new QPushButton(tr2(lang, "Тест ", "Тест "));
    TestButton->setObjectName(QStringLiteral("TestButton"));
    CancelButton = new QPushButton(tr2(lang, "Відміна", "Отмена"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    OkButton = new QPushButton(tr2(lang, "Приєднання", "Соединение"));
    OkButton->setObjectName(QStringLiteral("OkButton"));
    // Only the confirm button is default, so Enter never starts a test or cancels the dialog.
    for (QPushButton* b : {TestButton, CancelButton}) b->setAutoDefault(false);
    OkButton->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr2(lang, "Проксі/порт", "Прокси/порт")), 0, 0);
    auto* proxyRow = new QHBoxLayout;
    proxyRow->addWidget(ServerI, 1);
    proxyRow->addWidget(ProxyPort);
    grid->addLayout(proxyRow, 0, 1);
    grid->addWidget(new QLabel(tr2(lang, "Користувач", "Пользователь")), 1, 0);
    grid->addWidget(User_Name, 1, 1);
    grid->addWidget(new QLabel(tr2(lang, "Пароль", "Пароль")), 2, 0);
    grid->addWidget(Password, 2, 1);
    grid->addWidget(TarvoNo, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(TestButton);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    buttons->addWidget(OkButton);

    TestStatus = new QLabel;
    TestStatus->setObjectName(QStringLiteral("TestStatus"));
    TestStatus->setWordWrap(true);
    TestStatus->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HtmlText);
    layout->addLayout(grid);
    layout->addWidget(TestStatus);
    layout->addLayout(buttons);

    connect(TestButton, &QPushButton::clicked, this, &TfrmTarvoPassword::TestButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    // closing the dialog ends a test still waiting (its outcome is not shown)
    connect(this, &QDialog::finished, m_http, &OnlineHttp::cancel);
}

TfrmTarvoPassword::~TfrmTarvoPassword() = default;

void TfrmTarvoPassword::setValues(const OnlineService::ProxyDialogValues& v) {
    ServerI->setText(v.server);
    ProxyPort->setText(v.port);
    User_Name->setText(v.user);
    Password->setText(v.password);
    TarvoNo->setChecked(v.noTarvo);
}

OnlineService::ProxyDialogValues TfrmTarvoPassword::values() const {
    OnlineService::ProxyDialogValues v;
    v.server = ServerI->text();
    v.port = ProxyPort->text();
    v.user = User_Name->text();
    v.password = Password->text();
    v.noTarvo = TarvoNo->isChecked();
    return v;
}

void TfrmTarvoPassword::TestButtonClick() {
    const int lang = m_service.language();
    // a second press while the test waits cancels it
    if (m_http->busy()) {
        m_http->cancel();
        return;
    }
    // The caption is kept so it can be put back after the test, because the button shows the
    // cancel text while waiting.
    const QString testText = TestButton->text();
    TestButton->setText(tr2(lang, "Скасувати", "Отменить"));
    TestStatus->setText(tr2(lang, "Тест: очікування відповіді від %1 (не довше %2 с)…",
                            "Тест: ожидание ответа от %1 (не дольше %2 с)…")
                            .arg(m_service.serverUrl(QLatin1String(OnlineService::TestPath)).toString(QUrl::RemoveUserInfo))
                            .arg((m_http->timeout() + 999) / 1000));
    TestStatus->setVisible(true);
    QPointer<TfrmTarvoPassword> self(this);
    // The test uses the current field values, not the stored ones. It may run an event loop in
    // which the dialog is closed and destroyed, hence the QPointer check.
    const OnlineService::TestResult result = m_service.testConnection(values(), *m_http);
    if (!self) return;
    TestButton->setText(testText);
    // A cancelled test leaves the status line visible with the cancel note and shows no message.
    if (result.cancelled) {
        TestStatus->setText(tr2(lang, "Тест скасовано.", "Тест отменен."));
        return;
    }
    TestStatus->setVisible(false);
    // Otherwise the status line is hidden, and the outcome appears as an information or error
    // message chosen by result.ok.
    m_prompt.ask(result.message, result.ok ? MessageKind::Information : MessageKind::Error, MessageButton::Ok);
}

void TfrmTarvoPassword::keyPressEvent(QKeyEvent* event) {
    // Enter confirms only while the confirm button can be pressed.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (OkButton->isEnabled()) accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool runTarvoProxyDialog(OnlineService& service, UserPrompt& prompt, QWidget* parent) {
    // A visible splash is hidden first so it cannot cover the modal dialog.
    if (TfrmSplash* splash = currentSplash(); splash && splash->isVisible()) HideSplash();
    TfrmTarvoPassword dialog(service, prompt, parent);
    // The fields start from the service's stored proxy values. The error appended below is
    // HTML-escaped because the header label shows rich text.
    dialog.setValues(service.proxyDialogValues());
    // Why the proxy is asked for: the failure of the try just made.
    if (!service.lastError().isEmpty())
        dialog.HtmlText->setText(
            dialog.HtmlText->text() +
            QString::fromUtf8(service.language() == 1 ? "<br><br><b>Не удалось подключиться:</b> "
                                                      : "<br><br><b>Не вдалося підключитися:</b> ") +
            service.lastError().toHtmlEscaped());
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    // The values go back whether or not the user confirmed, together with the flag, and the
    // service decides what to keep.
    service.applyProxyDialog(dialog.values(), confirmed);
    return confirmed;
}
