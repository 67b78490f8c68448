#pragma once

#include "update/UpdatePanel.h"

#include <QDockWidget>
#include <functional>

class CircularProgress;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The floating update panel "Поновлення " of the main window: a title line,
// the status line, the overall and the current-item progress, and the start
// and cancel buttons. It floats and never docks, is at least 500 pixels
// wide when it appears, and refuses to close while the owner says so.
class UpDockPanel : public QDockWidget, public UpdatePanel {
    Q_OBJECT
public:
    static constexpr int MinimumFloatingWidth = 500;

    explicit UpDockPanel(QWidget* parent = nullptr);

    // Asked before the panel closes (UpDockPanelCloseQuery).
    void setCloseQuery(std::function<bool()> query) { m_closeQuery = std::move(query); }

    void showRunning() override;
    void showFinished(bool startButtonDisabled) override;
    void setStatusText(const QString& html) override;
    void hidePanel() override;
    bool chooseFolder(const QString& title, const QString& startFolder, QString& chosen) override;

    QLabel* MainLabel = nullptr;
    QLabel* UpLabel = nullptr;
    CircularProgress* UpAllGauge = nullptr;
    QProgressBar* UpCurrGauge = nullptr;
    QPushButton* UpButton = nullptr;
    QPushButton* UpCancelButton = nullptr;

signals:
    void startClicked();
    void cancelClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpDockPanelDocking(bool floating);
    void UpDockSiteVisibleChanged(bool visible);

    std::function<bool()> m_closeQuery;
};
