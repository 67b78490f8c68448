#pragma once

#include <QString>

// The main window's fields that the settings page and the organisations
// register read and write. The main window owns them and hands their
// addresses over; a null pointer means "not available" (a test, a page shown
// on its own) and is treated as a local value.
struct MainWindowFlags {
    bool* isCritical = nullptr;    // a critical operation is running
    int* isUpdateStatus = nullptr; // automatic-update choice: -1 never saved, else 1/0
    QString* MS_CODE = nullptr;    // the current organisation code
    int* CurCertLoad = nullptr;    // the role whose key was loaded last
    bool* isAutoClose = nullptr;   // close without the exit question
};
