#pragma once

#include <QString>

class QWidget;

// Gives `page` one scroll area that fills it and returns the widget inside,
// on which the page lays out its rows: a window too low for every row
// (touch mode at 1000×700) scrolls the page instead of squeezing its fields
// or growing past the screen. Only vertical scrolling; the area is named
// `scrollName` for tests.
QWidget* scrollingBody(QWidget* page, const QString& scrollName);
