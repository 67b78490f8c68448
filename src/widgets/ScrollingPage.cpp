/*
 * Installs a zero-margin vertical layout on page, so page must not already have a layout. It holds
 * a frameless scroll area whose resizable inner widget is returned; that widget stretches to the
 * area's width, and only vertical scrolling remains.
 */
#include "widgets/ScrollingPage.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

QWidget* scrollingBody(QWidget* page, const QString& scrollName) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    return body;
}
