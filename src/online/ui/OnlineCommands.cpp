#include "online/ui/OnlineCommands.h"

#include "app/MainController.h"
#include "app/StartupValues.h"
#include "config/DeploymentSettings.h"
#include "online/OnlineService.h"
#include "online/ui/TfrmTarvoPassword.h"
#include "online/ui/TfrmTarvoViewNews.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

OnlineCommands::OnlineCommands(MainController& controller, UserPrompt& prompt, QAction* button, QWidget* window)
    : QObject(window), m_controller(controller), m_prompt(prompt), m_button(button), m_window(window),
      m_service(new OnlineService(controller.extras.isNoTarvo, controller.isTarvoConnect, controller.extras,
                                  controller.registry(), this)) {
    m_service->setMakerWebServer(DeploymentSettings::current().makerWebServer());
    m_service->setLanguage(startupValues().LangNum);
    if (m_button) {
        m_button->setObjectName(QStringLiteral("TarvoInitLargeButton"));
        connect(m_button, &QAction::triggered, this, &OnlineCommands::TarvoInitLargeButtonClick);
    }
    connect(m_service, &OnlineService::stateChanged, this, &OnlineCommands::updateButton);
}

OnlineCommands::~OnlineCommands() = default;

void OnlineCommands::updateButton() {
    if (!m_button) return;
    const OnlineService::ButtonState state = m_service->buttonState();
    m_button->setText(state.caption);
    m_button->setEnabled(state.enabled && !m_service->connecting());
}

void OnlineCommands::TarvoInitLargeButtonClick() {
    m_service->setLanguage(startupValues().LangNum);
    QPointer<OnlineCommands> self(this);
    auto dialog = [this] {
        if (m_proxyDialog) return m_proxyDialog();
        return runTarvoProxyDialog(*m_service, m_prompt, m_window);
    };
    m_service->TarvoInitLargeButtonClick(dialog, m_prompt);
    if (self) updateButton();
}

void OnlineCommands::firstShow() {
    m_service->firstShow();
    updateButton();
}

void OnlineCommands::showNews() {
    m_service->showNews([this](const TTarvoNews& news, const QUrl& address) {
        showTarvoNews(*m_service, m_controller.registry(), m_controller.store(), news.JTitle, address, m_window);
    });
}
