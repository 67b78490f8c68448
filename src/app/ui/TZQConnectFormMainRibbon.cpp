// The main window's ribbon: the application button, the quick exit, the
// tabs "Головна" and "Додатково" with their groups, and the commands behind
// their buttons.
#include "app/ui/TZQConnectFormMain.h"

#include "online/ui/OnlineCommands.h"
#include "portal/ExchangeRuntime.h"
#include "widgets/TFlatHTMLHint.h"
#include "widgets/Theme.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

namespace {
// A large button's caption on two lines, as ribbons show them: broken at
// the space that makes the longer line shortest.
QString twoLineCaption(const QString& text) {
    // Keeps the space whose longer side is shortest. best stays -1 if there is no space, and
    // bestLength starts at the full length so any space beats it. Example: "Старт сервісу обміну"
    // has 20 chars and spaces at 5 and 13. At 5 the longer side is max(5,14)=14, and at 13 it is
    // max(13,6)=13, so the break goes at 13.
    qsizetype best = -1;
    qsizetype bestLength = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i >= 0; i = text.indexOf(QLatin1Char(' '), i + 1)) {
        // i chars lie before the space and size−i−1 after it.
        const qsizetype longer = qMax(i, text.size() - i - 1);
        // The comparison is strict, so on a tie the earlier space is kept.
        if (longer < bestLength) {
            bestLength = longer;
            best = i;
        }
    }
    if (best < 0) return text;
    return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

QToolButton* ribbonButton(QAction* action, QWidget* parent) {
    // The caption goes into the action's iconText, which the button shows under the icon. Any
    // other widget sharing the action sees it too.
    action->setIconText(twoLineCaption(action->text()));
    auto* b = new QToolButton(parent);
    // The button's name is the action's name plus "Button"; an unnamed action gives just "Button".
    b->setObjectName(action->objectName() + QStringLiteral("Button"));
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(32, 32));
    b->setAutoRaise(true);
    // The button is as wide as its caption and is never squeezed below it.
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    return b;
}

// A group of large buttons on a ribbon tab, each made in the group.
QGroupBox* ribbonGroup(QWidget* tab, const QString& title, const QList<QAction*>& actions) {
    auto* group = new QGroupBox(title, tab);
    group->setObjectName(QStringLiteral("RibbonGroup"));
    // Horizontally Minimum, so a group is never narrower than its buttons.
    group->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(4, 4, 4, 4);
    for (QAction* action : actions)
        row->addWidget(ribbonButton(action, group));
    return group;
}
} // namespace

QWidget* TZQConnectFormMain::buildRibbon(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_ribbon = new QTabWidget(bar);
    m_ribbon->setObjectName(QStringLiteral("Ribbon"));
    m_ribbon->setDocumentMode(true);
    // The tabs go in empty and are filled in place.
    auto* home = new QWidget;
    auto* extra = new QWidget;
    m_ribbon->addTab(home, QStringLiteral("Головна"));
    m_ribbon->addTab(extra, QStringLiteral("Додатково"));

    auto* appButton = new QToolButton(m_ribbon);
    appButton->setObjectName(QStringLiteral("AppButton"));
    appButton->setText(QStringLiteral("Файл"));
    // The application button opens the backstage on row 0, the settings tab.
    connect(appButton, &QToolButton::clicked, this, [this] { openBackstage(0); });

    m_exit = new QAction(QStringLiteral("Вихід"), this);
    m_exit->setObjectName(QStringLiteral("Exit"));
    m_exit->setToolTip(QStringLiteral("Вихід з програми"));
    connect(m_exit, &QAction::triggered, this, &TZQConnectFormMain::ExitClick);
    m_exit->setIcon(Theme::commandIcon("program-exit"));
    auto* quickExit = new QToolButton(m_ribbon);
    quickExit->setDefaultAction(m_exit);
    quickExit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    ServisStart = new QAction(Theme::commandIcon("exchange-start"), QStringLiteral("Старт сервісу обміну"), this);
    ServisStart->setObjectName(QStringLiteral("ServisStart"));
    ServisStart->setToolTip(QStringLiteral("Старт сервісу відправлення та отримання повідомлень"));
    ServisStop = new QAction(Theme::commandIcon("exchange-stop"), QStringLiteral("Стоп сервісу обміну"), this);
    ServisStop->setObjectName(QStringLiteral("ServisStop"));
    ServisStop->setToolTip(QStringLiteral("Стоп сервісу відправлення та отримання повідомлень"));
    // The actions start in the stopped state: Start enabled, Stop disabled. updateServiceButtons
    // flips both together.
    ServisStop->setEnabled(false);
    ServisStart->setProperty(TFlatHTMLHint::DisabledHintProperty, QStringLiteral("сервіс обміну вже працює"));
    ServisStop->setProperty(TFlatHTMLHint::DisabledHintProperty, QStringLiteral("сервіс обміну не запущено"));
    connect(ServisStart, &QAction::triggered, this, &TZQConnectFormMain::ServisStartClick);
    connect(ServisStop, &QAction::triggered, this, &TZQConnectFormMain::ServisStopClick);

    m_updateCommand = new QAction(QStringLiteral("Поновлення ZQ Office™. ZQ Connect"), this);
    m_updateFromFiles = new QAction(QStringLiteral("Поновлення ZQ Office™. ZQ Connect з файлів"), this);
    m_updateCommand->setObjectName(QStringLiteral("UpdateLargeButton"));
    m_updateFromFiles->setObjectName(QStringLiteral("UpFolderButton"));
    m_updateCommand->setToolTip(QStringLiteral("Отримати й установити нову версію програми та бази даних"));
    m_updateCommand->setProperty(TFlatHTMLHint::DisabledHintProperty,
                                 QStringLiteral("поновлення з сервера запускає головна програма ZQ Office™; "
                                                "тут доступне поновлення з файлів"));
    m_updateFromFiles->setToolTip(QStringLiteral("Установити нову версію з теки з файлами поновлення"));
    m_updateCommand->setIcon(Theme::commandIcon("program-update"));
    m_updateFromFiles->setIcon(Theme::commandIcon("update-from-files"));
    m_onlineService = new QAction(Theme::commandIcon("online-connect"),
                                  QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"), this);
    // The online service action starts disabled.
    m_onlineService->setEnabled(false);
    m_onlineService->setToolTip(QStringLiteral("Отримати перелік сервісів і новини ZQOffice з мережі"));
    m_onlineService->setProperty(TFlatHTMLHint::DisabledHintProperty,
                                 QStringLiteral("підключення вже встановлено або ще триває"));
    bTouch = new QAction(Theme::commandIcon("touch-mode"), QStringLiteral("Режим дотика"), this);
    bTouch->setObjectName(QStringLiteral("bTouch"));
    bTouch->setCheckable(true);
    bTouch->setToolTip(QStringLiteral("Більші кнопки, поля й шрифт для сенсорного екрана"));
    connect(bTouch, &QAction::toggled, this, &TZQConnectFormMain::bTouchClick);

    auto* homeLayout = new QHBoxLayout(home);
    homeLayout->addWidget(ribbonGroup(home, QStringLiteral("Сервіс"), {ServisStart, ServisStop}));
    homeLayout->addStretch();
    auto* extraLayout = new QHBoxLayout(extra);
    extraLayout->addWidget(
        ribbonGroup(extra, QStringLiteral("Поновлення"), {m_updateCommand, m_updateFromFiles}));
    extraLayout->addWidget(ribbonGroup(extra, QStringLiteral("Сервіс WWW"), {m_onlineService}));
    extraLayout->addWidget(ribbonGroup(extra, QStringLiteral("Вигляд"), {bTouch}));
    extraLayout->addStretch();
    // The first tab is the one shown.
    m_ribbon->setCurrentIndex(0);
    m_ribbon->setCornerWidget(quickExit, Qt::TopRightCorner);

    m_ribbon->setCornerWidget(appButton, Qt::TopLeftCorner);
    layout->addWidget(m_ribbon, 1);
    return bar;
}

// Exactly one of the two service actions is enabled at any time.
void TZQConnectFormMain::updateServiceButtons(bool started) {
    ServisStart->setEnabled(!started);
    ServisStop->setEnabled(started);
}

void TZQConnectFormMain::ServisStartClick() {
    m_exchange->service().ServisStartClick();
}

void TZQConnectFormMain::ServisStopClick() {
    m_exchange->service().ServisStopClick();
}

void TZQConnectFormMain::UpButtonClick() {
    // Exceptions derived from std::exception become a message through ExceptMain instead of
    // leaving the slot. Other exception types are not caught.
    try {
        m_ctl->UpButtonClick();
    } catch (const std::exception& e) {
        ExceptMain(QString::fromUtf8(e.what()));
    }
}

void TZQConnectFormMain::UpFolderButtonClick() {
    try {
        m_ctl->UpFolderButtonClick();
    } catch (const std::exception& e) {
        ExceptMain(QString::fromUtf8(e.what()));
    }
}

void TZQConnectFormMain::UpCancelButtonClick() {
    m_ctl->UpCancelButtonClick();
}

void TZQConnectFormMain::TarvoInitLargeButtonClick() {
    m_online->TarvoInitLargeButtonClick();
}

void TZQConnectFormMain::bTouchClick(bool checked) {
    Theme::setTouchMode(checked);
    // Sets the check state with signals blocked, so a call that did not come from the toggle
    // updates the button without running this method again.
    const QSignalBlocker block(bTouch);
    bTouch->setChecked(checked);
}
