#pragma once

#include "signing/SignLibApi.h"

#include <QByteArray>
#include <QString>

// The binding of the vendor's signature library: loaded at run time from the
// program's EULib folder, never linked. One binding per process; every call
// runs on the main thread.

// The library's file name in this platform's form.
#if defined(Q_OS_WIN)
inline const QString kSignLibFileName = QStringLiteral("EUSignCP.dll");
#elif defined(Q_OS_MACOS)
inline const QString kSignLibFileName = QStringLiteral("libEUSignCP.dylib");
#else
inline const QString kSignLibFileName = QStringLiteral("libEUSignCP.so");
#endif

// The entry points, one slot per function the program calls.
struct SignLibInterface {
#define EUSIGN_SLOT(name) eusign::PFN_##name name = nullptr;
    EUSIGN_ENTRY_POINTS(EUSIGN_SLOT)
#undef EUSIGN_SLOT
};

// Binds the library file of `folder`; true at once when already bound. False
// when the file is missing, does not load, or lacks an entry point (the
// module is then released again).
bool LoadSignLib(const QString& folder);
// The entry points while bound, else nullptr.
const SignLibInterface* GetSignLibInterface();
// Releases the module when bound.
void UnloadSignLib();
// Binds and initialises with the library's own windows off; false (and
// unbound) when that fails.
bool StartSignLib(const QString& folder);
// Finalises an initialised library and releases it; nothing without a binding.
void StopSignLib();
// The library is bound and says it is initialised.
bool IsSignLibInitialised();
// First-time settings of the library on this workstation, then the copy of
// the certificate folder's contents into the library's certificate store.
void SetUpSignLibStore(const QString& certificateFolder);

// <folder>/<kSignLibFileName>
QString signLibPath(const QString& folder);

// Texts to and from the library: windows-1251.
QByteArray toSignLibText(const QString& text);
QString fromSignLibText(const char* text);

// Copies every file and subfolder of `from` into `to`, replacing existing
// files, silently. Each file is written beside its target and renamed into
// place, so a failed copy never leaves a partly written file where a good one
// was. Errors are ignored; the result tells whether everything was copied.
bool copyFolderContents(const QString& from, const QString& to);
// True when the two paths name the same folder on this system.
bool isSameFolder(const QString& a, const QString& b);
