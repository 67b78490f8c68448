#pragma once

#include <QColor>

class QApplication;

// The look of every window: the style sheet "MetropolisZQSteel" on the
// Fusion style, and its touch variant with larger targets. The style also
// carries the application's hint delays (TFlatHTMLHint).
namespace Theme {
void apply(QApplication& app);
void setTouchMode(bool on);
bool touchMode();

// The colour tones other windows take from the theme.
struct Tones {
    QColor text;       // text on the background
    QColor separator;  // lines and borders
    QColor background; // the windows' background brush
};
Tones tones();
} // namespace Theme
