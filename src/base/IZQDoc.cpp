/*
 * Finds a window's document interface by dynamic cast; null stays null.
 */
#include "base/IZQDoc.h"

#include <QObject>

IZQDoc* zqDocOf(QObject* window) {
    return window ? dynamic_cast<IZQDoc*>(window) : nullptr;
}
