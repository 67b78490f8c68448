#pragma once

#include "config/RegistrySettings.h"

#include <QObject>
#include <functional>

class OnlineService;
class QAction;
class QElapsedTimer;
class QProgressDialog;
class QTimer;
class QUrl;
class QWidget;
class Registry;
class TSystemDescription;
class UserPrompt;

// What the online commands use of the program around them: the window's own
// fields (kept at close), the settings and a way to follow the links of the
// service's pages.
struct OnlineContext {
    RegistrySettings::MainFormExtras& extras; // isNoTarvo and the user's proxy values
    bool& isTarvoConnect;
    Registry& registry;
    const TSystemDescription& store;
    std::function<void(const QString& link)> followLink;
};

// The main window's online-service commands: the connect button
// (TarvoInitLargeButton) with its caption and state, the proxy dialog of the
// connect command and the news windows of host message 0x0C3E.
class OnlineCommands : public QObject {
    Q_OBJECT
public:
    OnlineCommands(const OnlineContext& context, UserPrompt& prompt, QAction* button, QWidget* window);
    ~OnlineCommands() override;

    OnlineService& service() { return *m_service; }

    // The connect command.
    void TarvoInitLargeButtonClick();
    // The main window's first show: not connected, the button ready.
    void firstShow();
    // Host message 0x0C3E.
    void showNews();

    // Tests replace the proxy dialog; an empty function restores it.
    void setProxyDialog(std::function<bool()> dialog) { m_proxyDialog = std::move(dialog); }

    // The window that shows a running request of the connect command (null
    // when none runs).
    QProgressDialog* progress() const { return m_progress; }
    // A request shorter than this shows no progress window.
    static constexpr int ProgressDelayMs = 400;

private:
    void updateButton();
    void requestStarted(const QString& what, const QUrl& address, int timeoutMs);
    void requestEnded();
    void updateProgress();

    OnlineContext m_context;
    UserPrompt& m_prompt;
    QAction* m_button;
    QWidget* m_window;
    OnlineService* m_service;
    std::function<bool()> m_proxyDialog;
    QProgressDialog* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;
    QTimer* m_showTimer = nullptr;
    QString m_progressText;
    qint64 m_progressStart = 0;
    int m_progressLimitMs = 0;
};
