#pragma once

class QApplication;

// The look of every window: the style sheet "MetropolisZQSteel" on the
// Fusion style, and its touch variant with larger targets.
namespace Theme {
void apply(QApplication& app);
void setTouchMode(bool on);
bool touchMode();
} // namespace Theme
