#pragma once

#include <QWidget>

class QLabel;
class CircularProgress;

// The start-up splash: background picture, version, current step and a
// ring progress. At most one exists; the free functions below drive it.
class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    // The ring's scale: position = nCur × 13 / nMax.
    static constexpr int ProgressScale = 13;
    static constexpr int ProgressSegments = 40;

    explicit TfrmSplash(QWidget* parent = nullptr);

    QLabel* LabelVer;
    QLabel* LabelCur;
    QLabel* LabelUser;
    CircularProgress* ProgressFillN;
    int nMax = 0;
    int nCur = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_background;
};

// Creates the splash when none exists, shows the version, resets the steps
// (nCur 0, nMax max, progress 0), shows and repaints it. instance is unused.
void ShowSplash(const QString& version, int max, int instance = 0);
// A splash that comes only when the start is slow: nothing is built or
// shown now; the steps are counted meanwhile. Once `delayMs` have passed
// since this call, the next StepSplash, ReshowSplash or PollSplash shows it
// as ShowSplash would, with the steps and the text reached. HideSplash
// before that (a question is coming) puts it off: the next StepSplash or
// ReshowSplash shows it at once, PollSplash never. A start that reaches its
// window sooner shows none; ShowSplash shows it at once.
void ArmSplash(const QString& version, int max, int delayMs);
// While the start waits for something: shows an armed splash whose time
// has come; lets pending events run while a splash is shown.
void PollSplash();
// Next step: nCur + 1 (not above nMax), progress nCur × 13 / nMax, LabelCur
// text; shows and raises the splash, lets pending events run.
void StepSplash(const QString& text);
// Hides the splash; lets pending events run.
void HideSplash();
// Shows and raises the splash again; lets pending events run.
void ReshowSplash();
// Destroys the splash (an armed one does not come any more).
void FreeSplash();
// The splash, or nullptr.
TfrmSplash* currentSplash();
