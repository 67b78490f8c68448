#pragma once

#include "base/IZQDoc.h"

#include <QList>
#include <QString>
#include <functional>

class QObject;
class FbDatabase;

// Process-wide registry of document-window classes by name. Modules of the
// suite register a factory under "TDoc" + the document number with at least
// six digits; the host creates windows by number.
using DocWindowFactory = std::function<QObject*(QObject* owner)>;

QString docClassName(int number); // "TDoc%06d"
void registerDocClass(const QString& className, DocWindowFactory factory);
void unregisterDocClass(const QString& className);
bool isDocClassRegistered(const QString& className);
// A new window of class TDoc<number> owned by owner; nullptr when the class
// is not registered, the factory fails or its window has no IZQDoc.
QObject* createDocWindow(int number, QObject* owner);

// How a document window is prepared before it is shown.
enum class DocOpenKind { Open, Copy, New };

// Creates and prepares a document window of the given kind: SetLangNum,
// SetDataBase, then for Open: SetNumScreenDoc(text), InitDoc, LoadDoc; Copy:
// SetNumScreenDoc(text), InitDoc, CopyDoc; New: SetTemplate(text), InitDoc,
// NewDoc. A false answer or an exception destroys the window; the result is
// then nullptr. Showing it is the caller's work.
QObject* prepareDocWindow(DocOpenKind kind, int number, const QString& text, FbDatabase* database,
                          int langNum, QObject* owner);

// The first window among windows whose document number is number and whose
// trimmed screen number equals the trimmed text; nullptr when none.
QObject* findDocWindow(const QList<QObject*>& windows, int number, const QString& screenNumber);
// Calls ReInitDoc of every window with this number (and this screen number
// when one is given); returns how many were refreshed.
int refreshDocWindows(const QList<QObject*>& windows, int number, const QString* screenNumber);
