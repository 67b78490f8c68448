/*
 * Builds the floating update panel and implements the UpdatePanel calls on it. showRunning and
 * showFinished switch the gauges and buttons, setStatusText fills the status label, and
 * chooseFolder runs a folders-only dialog. The topLevelChanged and visibilityChanged signals are
 * connected so that a docked panel is floated again and a narrow one is widened when it appears.
 * closeEvent asks the owner's close query first. The buttons only emit startClicked and
 * cancelClicked, which the owner connects.
 */
#include "update/ui/UpDockPanel.h"

#include "base/StartupValues.h"
#include "widgets/CircularProgress.h"
#include "widgets/FileDialogs.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// The title keeps its trailing space.
UpDockPanel::UpDockPanel(QWidget* parent) : QDockWidget(QStringLiteral("Поновлення "), parent) {
    setObjectName(QStringLiteral("UpDockPanel"));
    // Floats only: no area of the window accepts it.
    setAllowedAreas(Qt::NoDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);

    // The body and its child widgets are created without a parent; the layouts and setWidget give
    // them the dock as owner.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    MainLabel = new QLabel(QStringLiteral("<b>") + program::title() + QStringLiteral("</b>"));
    MainLabel->setObjectName(QStringLiteral("MainLabel"));
    MainLabel->setTextFormat(Qt::RichText);
    UpLabel = new QLabel;
    UpLabel->setObjectName(QStringLiteral("UpLabel"));
    UpLabel->setTextFormat(Qt::RichText);
    UpLabel->setWordWrap(true);
    UpAllGauge = new CircularProgress;
    UpAllGauge->setObjectName(QStringLiteral("UpAllGauge"));
    UpCurrGauge = new QProgressBar;
    UpCurrGauge->setObjectName(QStringLiteral("UpCurrGauge"));
    UpButton = new QPushButton(QStringLiteral("Почати"));
    UpButton->setObjectName(QStringLiteral("UpButton"));
    UpCancelButton = new QPushButton(QStringLiteral("Перервати "));
    UpCancelButton->setObjectName(QStringLiteral("UpCancelButton"));

    auto* top = new QHBoxLayout;
    top->addWidget(UpAllGauge);
    auto* texts = new QVBoxLayout;
    texts->addWidget(MainLabel);
    texts->addWidget(UpLabel, 1);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    layout->addWidget(UpCurrGauge);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(UpButton);
    buttons->addWidget(UpCancelButton);
    layout->addLayout(buttons);
    setWidget(body);

    // At rest, both gauges are hidden and cancel is disabled, while the start button stays visible
    // and enabled.
    UpAllGauge->hide();
    UpCurrGauge->hide();
    UpCancelButton->setEnabled(false);

    connect(UpButton, &QPushButton::clicked, this, &UpDockPanel::startClicked);
    connect(UpCancelButton, &QPushButton::clicked, this, &UpDockPanel::cancelClicked);
    connect(this, &QDockWidget::topLevelChanged, this, &UpDockPanel::UpDockPanelDocking);
    connect(this, &QDockWidget::visibilityChanged, this, &UpDockPanel::UpDockSiteVisibleChanged);
}

void UpDockPanel::UpDockPanelDocking(bool floating) {
    // Any change to docked is undone at once by floating the panel again.
    if (!floating) setFloating(true);
}

void UpDockPanel::UpDockSiteVisibleChanged(bool visible) {
    // Only the width is raised to 500 when the panel becomes visible while floating; the height
    // and any wider width stay as they are.
    if (visible && isFloating() && width() < MinimumFloatingWidth) resize(MinimumFloatingWidth, height());
}

void UpDockPanel::closeEvent(QCloseEvent* event) {
    // UpDockPanelCloseQuery, then UpDockPanelClose: closing only hides.
    if (m_closeQuery && !m_closeQuery()) {
        event->ignore();
        return;
    }
    QDockWidget::closeEvent(event);
}

void UpDockPanel::showRunning() {
    UpLabel->clear();
    UpAllGauge->setPosition(0);
    UpCurrGauge->setValue(0);
    UpButton->setEnabled(false);
    UpButton->hide();
    UpCancelButton->setEnabled(true);
    UpCancelButton->show();
    UpAllGauge->show();
    UpAllGauge->setEnabled(true);
    UpCurrGauge->show();
    // The panel is made floating before it is shown, so it never appears docked.
    if (!isFloating()) setFloating(true);
    show();
    raise();
}

void UpDockPanel::showFinished(bool startButtonDisabled) {
    UpAllGauge->setEnabled(false);
    UpAllGauge->hide();
    UpCurrGauge->hide();
    UpCancelButton->setEnabled(false);
    // The enabled state is set even though the button stays hidden.
    UpButton->setEnabled(!startButtonDisabled);
    UpButton->hide();
}

void UpDockPanel::setStatusText(const QString& html) {
    UpLabel->setText(html);
}

void UpDockPanel::hidePanel() {
    hide();
}

bool UpDockPanel::chooseFolder(const QString& title, const QString& startFolder, QString& chosen) {
    QFileDialog dialog(parentWidget(), title, startFolder);
    dialog.setObjectName(QStringLiteral("BrowseFolderUp"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    FileDialogs::prepare(dialog);
    // A rejected dialog or an empty selection returns false and leaves `chosen` untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    chosen = dialog.selectedFiles().constFirst();
    return true;
}
