#pragma once

#include <QString>

class TSystemDescription;

// The interface settings a window applies (message 0x0C0D): the five font
// rows of the settings page and the touch mode, read from the store.
struct InterfaceFonts {
    struct Row {
        QString family;
        int pointSize = 9;
    };
    Row document;     // "Документ": hints, the update panel's labels, the log pane
    Row list;         // "Перелік": list styles
    Row tree;         // "Дерево": tree style
    Row interfaceRow; // "Інтерфейс": ribbon, bar menus, screen tips, status bar
    Row forms;        // "Форми": kept and restored only
    bool touchMode = false;

    // A size that is not a number counts as 9; touch mode is on when its
    // key parses to a non-zero integer.
    static InterfaceFonts fromStore(const TSystemDescription& store);
};
