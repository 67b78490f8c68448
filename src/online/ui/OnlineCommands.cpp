/*
 * Connects the main window's connect action to an OnlineService that this object creates and owns.
 * The service's state changes update the action's caption and enabled flag. Its request start and
 * end signals drive a single progress dialog. A start records the label text, the start time and
 * the limit, then builds the dialog and arms two timers: one rewrites the elapsed seconds every
 * second, the other shows the dialog after ProgressDelayMs. An end stops both timers and deletes
 * the dialog, so m_progress is null whenever no request runs.
 */
#include "online/ui/OnlineCommands.h"

#include "base/StartupValues.h"
#include "config/DeploymentSettings.h"
#include "online/OnlineService.h"
#include "online/ui/TfrmTarvoPassword.h"
#include "online/ui/TfrmTarvoViewNews.h"

#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

OnlineCommands::OnlineCommands(const OnlineContext& context, UserPrompt& prompt, QAction* button,
                               QWidget* window)
    : QObject(window), m_context(context), m_prompt(prompt), m_button(button), m_window(window),
      m_service(new OnlineService(context.extras.isNoTarvo, context.isTarvoConnect, context.extras,
                                  context.registry, this)) {
    m_service->setLinkFollower(context.followLink);
    m_service->setMakerWebServer(DeploymentSettings::current().makerWebServer());
    m_service->setLanguage(startupValues().LangNum);
    if (m_button) {
        m_button->setObjectName(QStringLiteral("TarvoInitLargeButton"));
        connect(m_button, &QAction::triggered, this, &OnlineCommands::TarvoInitLargeButtonClick);
    }
    // Each state change of the service reads the caption and enabled flag again.
    connect(m_service, &OnlineService::stateChanged, this, &OnlineCommands::updateButton);
    connect(m_service, &OnlineService::requestStarted, this, &OnlineCommands::requestStarted);
    connect(m_service, &OnlineService::requestEnded, this, &OnlineCommands::requestEnded);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &OnlineCommands::updateProgress);
    // The delayed show is ours, not the dialog's: a dialog's own timer keeps
    // running after hide() and would show it inside the next modal loop (the
    // proxy dialog after a fast failure), where its deferred delete waits.
    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(ProgressDelayMs);
    // The timer can fire after requestEnded cleared m_progress. The label is refreshed before
    // showing, so the dialog opens with the current elapsed time and not the one from the start.
    connect(m_showTimer, &QTimer::timeout, this, [this] {
        if (!m_progress) return;
        updateProgress();
        m_progress->show();
    });
}

// What is tried, where, for how long so far and at most, with "Скасувати";
// the window keeps working while the request waits in its own event loop.
void OnlineCommands::requestStarted(const QString& what, const QUrl& address, int timeoutMs) {
    // Any dialog left from an earlier request is torn down first, so a start without a matching
    // end never leaves two dialogs or running timers.
    requestEnded();
    // User info and query are stripped, so credentials and parameters never appear in the label.
    m_progressText = QStringLiteral("%1\n%2").arg(what, address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    m_progressStart = QDateTime::currentMSecsSinceEpoch();
    m_progressLimitMs = timeoutMs;
    m_progress = new QProgressDialog(m_window);
    m_progress->setObjectName(QStringLiteral("OnlineProgress"));
    m_progress->setWindowTitle(QStringLiteral("Мережевий сервіс WWW ZQOffice"));
    m_progress->setCancelButtonText(QStringLiteral("Скасувати"));
    // A 0..0 range makes the bar a busy indicator. With auto close and reset off, only
    // requestEnded hides the dialog.
    m_progress->setRange(0, 0);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumWidth(460);
    // The dialog starts its own show timer when made; reset() stops it.
    m_progress->reset();
    connect(m_progress, &QProgressDialog::canceled, m_service, &OnlineService::cancelRequest);
    updateProgress();
    m_progressTimer->start();
    // shown only when the answer is slow (not flashed for a quick one)
    m_showTimer->start();
}

void OnlineCommands::requestEnded() {
    m_progressTimer->stop();
    m_showTimer->stop();
    if (!m_progress) return;
    QProgressDialog* progress = m_progress;
    // m_progress is cleared before the teardown, so a timer slot reached during it sees no dialog.
    // Cutting the link to the service keeps a late cancel from reaching cancelRequest.
    m_progress = nullptr;
    progress->disconnect(m_service);
    progress->reset();
    progress->hide();
    // Freed through the event loop, so the dialog is not deleted while a call that came from it
    // may still be on the stack.
    progress->deleteLater();
}

void OnlineCommands::updateProgress() {
    if (!m_progress) return;
    // Elapsed time is truncated to whole seconds, but the limit is rounded up: a 30500 ms limit
    // shows as 31 s, so the shown maximum is never below the real one.
    const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - m_progressStart) / 1000;
    m_progress->setLabelText(QStringLiteral("%1\nОчікування відповіді: %2 с (не довше %3 с)")
                                 .arg(m_progressText)
                                 .arg(seconds)
                                 .arg((m_progressLimitMs + 999) / 1000));
}

OnlineCommands::~OnlineCommands() = default;

void OnlineCommands::updateButton() {
    if (!m_button) return;
    const OnlineService::ButtonState state = m_service->buttonState();
    m_button->setText(state.caption);
    // Disabled while the service is connecting, whatever its state says, so a second connect
    // cannot start during the first.
    m_button->setEnabled(state.enabled && !m_service->connecting());
}

void OnlineCommands::TarvoInitLargeButtonClick() {
    // The current startup language is applied at each click, not only the one read at
    // construction.
    m_service->setLanguage(startupValues().LangNum);
    // The connect command may run nested event loops that destroy this object. The QPointer lets
    // the final update be skipped in that case.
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
        // Each news item the service reports opens its own modal window with the item's title and
        // address.
        showTarvoNews(*m_service, m_context.registry, m_context.store, news.JTitle, address, m_window);
    });
}
