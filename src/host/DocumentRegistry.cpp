/*
 * Keeps a process-wide map from class name to window factory and creates, prepares and finds
 * document windows through the IZQDoc reached by zqDocOf. createDocWindow looks up "TDoc" plus the
 * zero-padded number. prepareDocWindow then calls the new window's IZQDoc operations in the order
 * its open kind needs, and a false answer or an exception at any step deletes the window and
 * yields nullptr. findDocWindow and refreshDocWindows only scan a list that the caller passes in.
 */
#include "host/DocumentRegistry.h"

#include <QHash>
#include <QObject>

namespace {
QHash<QString, DocWindowFactory>& registry() {
    // A function-local static is built on first use, whatever order the static initialisers run
    // in.
    static QHash<QString, DocWindowFactory> factories;
    return factories;
}
} // namespace

QString docClassName(int number) {
    // %06d pads to at least six digits: 19002 gives "TDoc019002", and 1234567 gives "TDoc1234567".
    return QString::asprintf("TDoc%06d", number);
}

void registerDocClass(const QString& className, DocWindowFactory factory) {
    // An empty factory is dropped; registering a name again replaces the earlier factory.
    if (factory) registry().insert(className, std::move(factory));
}

void unregisterDocClass(const QString& className) {
    registry().remove(className);
}

bool isDocClassRegistered(const QString& className) {
    return registry().contains(className);
}

QObject* createDocWindow(int number, QObject* owner) {
    const auto it = registry().constFind(docClassName(number));
    if (it == registry().constEnd()) return nullptr;
    QObject* window = nullptr;
    try {
        window = (*it)(owner);
    } catch (...) {
        return nullptr;
    }
    // A null result from the factory is passed on as null; a window without IZQDoc is deleted, so
    // callers only ever get documents.
    if (window && !zqDocOf(window)) {
        delete window;
        return nullptr;
    }
    return window;
}

QObject* prepareDocWindow(DocOpenKind kind, int number, const QString& text, FbDatabase* database,
                          int langNum, QObject* owner) {
    QObject* window = createDocWindow(number, owner);
    if (!window) return nullptr;
    IZQDoc* doc = zqDocOf(window);
    bool ok = false;
    try {
        doc->SetLangNum(langNum);
        doc->SetDataBase(database);
        switch (kind) {
        case DocOpenKind::Open:
            doc->SetNumScreenDoc(text);
            // && short-circuits, so LoadDoc runs only after InitDoc succeeded.
            ok = doc->InitDoc() && doc->LoadDoc();
            break;
        case DocOpenKind::Copy:
            doc->SetNumScreenDoc(text);
            ok = doc->InitDoc() && doc->CopyDoc();
            break;
        case DocOpenKind::New:
            doc->SetTemplate(text);
            ok = doc->InitDoc() && doc->NewDoc();
            break;
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        delete window;
        return nullptr;
    }
    return window;
}

QObject* findDocWindow(const QList<QObject*>& windows, int number, const QString& screenNumber) {
    // Both sides are trimmed, so " 12 " matches "12".
    const QString wanted = screenNumber.trimmed();
    for (QObject* window : windows) {
        IZQDoc* doc = zqDocOf(window);
        if (doc && doc->GetNumDoc() == number && doc->GetNumScreenDoc().trimmed() == wanted) return window;
    }
    return nullptr;
}

int refreshDocWindows(const QList<QObject*>& windows, int number, const QString* screenNumber) {
    int count = 0;
    for (QObject* window : windows) {
        IZQDoc* doc = zqDocOf(window);
        if (!doc || doc->GetNumDoc() != number) continue;
        // With a null screenNumber, every window with the number is refreshed; the answer of
        // ReInitDoc is not checked, so each call counts.
        if (screenNumber && doc->GetNumScreenDoc().trimmed() != screenNumber->trimmed()) continue;
        doc->ReInitDoc();
        ++count;
    }
    return count;
}
