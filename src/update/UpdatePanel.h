#pragma once

#include <QString>

// What the update commands do to the floating update panel. The window's
// panel implements it; a command only decides when.
class UpdatePanel {
public:
    virtual ~UpdatePanel() = default;
    // Before a run: status text cleared, both gauges at 0 and shown, the
    // start button disabled and hidden, the cancel button enabled and shown,
    // the panel shown.
    virtual void showRunning() = 0;
    // After a run: the gauges hidden (the overall one disabled), the cancel
    // button disabled; the start button enabled but left hidden, or disabled
    // and hidden when `startButtonDisabled`.
    virtual void showFinished(bool startButtonDisabled) = 0;
    // The panel's status line (HTML).
    virtual void setStatusText(const QString& html) = 0;
    virtual void hidePanel() = 0;
    // The folder dialog of the update-from-folder command; false when the
    // user cancels.
    virtual bool chooseFolder(const QString& title, const QString& startFolder, QString& chosen) = 0;
};
