/*
 * Binds the signature library at run time. LoadSignLib resolves every entry point named by
 * EUSIGN_ENTRY_POINTS into a function table kept in one function-static Binding, and
 * GetSignLibInterface returns that table only while it is bound. StartSignLib loads and
 * initialises the library and unloads it on any failure; StopSignLib finalises and unloads. Text
 * crosses the boundary as windows-1251. SetUpSignLibStore configures the file store on first use,
 * then copies the program's certificate folder into the store the library reports. Each file is
 * written atomically through QSaveFile.
 */
#include "signing/SignLib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>

namespace {

struct Binding {
    std::unique_ptr<QLibrary> module;
    bool bound = false;
    SignLibInterface table;
};

Binding& binding() {
    static Binding b;
    return b;
}

// At least one character is kept, so "/" stays the root, while "C:\store\\" becomes "C:\store".
QString withoutTrailingDelimiter(QString path) {
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

} // namespace

QString signLibPath(const QString& folder) {
    return QDir(folder).filePath(kSignLibFileName);
}

QByteArray toSignLibText(const QString& text) {
    // When the Qt build has no windows-1251 codec, the text falls back to Latin-1 both ways.
    QStringEncoder encoder("windows-1251");
    return encoder.isValid() ? QByteArray(encoder(text)) : text.toLatin1();
}

QString fromSignLibText(const char* text) {
    if (!text) return {};
    QStringDecoder decoder("windows-1251");
    return decoder.isValid() ? QString(decoder(QByteArrayView(text))) : QString::fromLatin1(text);
}

bool LoadSignLib(const QString& folder) {
    Binding& b = binding();
    // Once the library is bound, later calls return true without looking at `folder`.
    if (b.bound) return true;
    const QString path = signLibPath(folder);
    if (!QFileInfo(path).isFile()) return false;
    auto module = std::make_unique<QLibrary>(path);
    if (!module->load()) return false;
    SignLibInterface table;
    bool complete = true;
// For each entry point the macro resolves the symbol by its own name into the table and folds a
// missing one into `complete`.
#define EUSIGN_RESOLVE(name)                                                                                 \
    table.name = reinterpret_cast<eusign::PFN_##name>(module->resolve(#name));                               \
    complete = complete && table.name != nullptr;
    EUSIGN_ENTRY_POINTS(EUSIGN_RESOLVE)
#undef EUSIGN_RESOLVE
    if (!complete) {
        // A library without every function is of no use: release it at once.
        module->unload();
        return false;
    }
    b.module = std::move(module);
    b.table = table;
    b.bound = true;
    return true;
}

const SignLibInterface* GetSignLibInterface() {
    const Binding& b = binding();
    return b.bound ? &b.table : nullptr;
}

void UnloadSignLib() {
    Binding& b = binding();
    if (!b.bound) return;
    // bound is cleared and the table emptied before unloading, so GetSignLibInterface can no
    // longer hand out pointers into the released module.
    b.bound = false;
    b.table = SignLibInterface{};
    if (b.module) b.module->unload();
    b.module.reset();
}

bool StartSignLib(const QString& folder) {
    if (!LoadSignLib(folder)) return false;
    const SignLibInterface* lib = GetSignLibInterface();
    if (!lib) {
        UnloadSignLib();
        return false;
    }
    // The UI mode is switched off before EUInitialize. A non-zero result unloads the library, so a
    // failed start leaves nothing bound.
    lib->EUSetUIMode(eusign::False);
    if (lib->EUInitialize() != 0) {
        UnloadSignLib();
        return false;
    }
    return true;
}

void StopSignLib() {
    const SignLibInterface* lib = GetSignLibInterface();
    if (!lib) return;
    // EUFinalize is called only when the library reports itself initialised; the unload happens in
    // both cases.
    if (lib->EUIsInitialized() != 0) lib->EUFinalize();
    UnloadSignLib();
}

bool IsSignLibInitialised() {
    const SignLibInterface* lib = GetSignLibInterface();
    return lib && lib->EUIsInitialized() != 0;
}

void SetUpSignLibStore(const QString& certificateFolder) {
    const SignLibInterface* lib = GetSignLibInterface();
    if (!lib) return;
    using eusign::False;
    using eusign::True;
    if (lib->EUDoesNeedSetSettings() != 0) {
        // First use on this workstation: the certificate store is the
        // program's certificate folder, every network service off.
        const QByteArray folder = toSignLibText(certificateFolder);
        lib->EUSetFileStoreSettings(folder.constData(), False, True, True, False, False, True, 3600);
        lib->EUSetProxySettings(False, False, nullptr, nullptr, nullptr, nullptr, False);
        eusign::Bool useOCSP = False;
        eusign::Bool beforeStore = False;
        char address[eusign::PathBufferSize] = {};
        char port[eusign::PathBufferSize] = {};
        // The current OCSP settings are read only to keep their beforeStore value while OCSP
        // itself is switched off.
        lib->EUGetOCSPSettings(&useOCSP, &beforeStore, address, port);
        lib->EUSetOCSPSettings(False, beforeStore, nullptr, nullptr);
        lib->EUSetTSPSettings(False, nullptr, nullptr);
        lib->EUSetLDAPSettings(False, nullptr, nullptr, False, nullptr, nullptr);
        lib->EUSetCMPSettings(False, nullptr, nullptr, nullptr);
        lib->EUSetSettings();
        // The settings take effect on a fresh start of the library.
        lib->EUFinalize();
        lib->EUSetUIMode(False);
        lib->EUInitialize();
    }

    // The last byte is forced to zero after the call, so a path that fills the buffer still ends
    // before fromSignLibText reads it.
    char path[eusign::PathBufferSize] = {};
    eusign::Bool places[6] = {};
    std::uint32_t expireTime = 0;
    lib->EUGetFileStoreSettings(path, &places[0], &places[1], &places[2], &places[3], &places[4], &places[5],
                                &expireTime);
    path[eusign::PathBufferSize - 1] = '\0';
    const QString store = withoutTrailingDelimiter(fromSignLibText(path));
    // There is no copy when the store path is empty, is not an existing folder, or is the
    // certificate folder itself.
    if (store.isEmpty() || !QFileInfo(store).isDir() || isSameFolder(store, certificateFolder)) return;
    copyFolderContents(certificateFolder, store);
}

// When both paths exist, canonical paths resolve links and "..". Otherwise cleaned absolute paths
// are compared. Case is ignored on Windows and macOS only.
bool isSameFolder(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists()) {
        const QString ca = fa.canonicalFilePath();
        const QString cb = fb.canonicalFilePath();
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
        return ca == cb;
#endif
    }
    const QString ca = QDir::cleanPath(fa.absoluteFilePath());
    const QString cb = QDir::cleanPath(fb.absoluteFilePath());
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    return ca == cb;
#endif
}

namespace {

bool copyOneFile(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(target);
    // With the direct-write fallback off, a temporary file that cannot be created makes open fail
    // instead of writing into the target in place. cancelWriting discards a partly copied file, so
    // a failed copy leaves any previous target untouched.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            out.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (out.write(buffer, n) != n) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

// protectedFolder is the destination root. Skipping it keeps a store that lies inside the source
// tree from being copied into itself.
bool copyTree(const QString& from, const QString& to, const QString& protectedFolder, int depth) {
    // Symbolic links are not followed into folders, so a loop cannot recurse;
    // the depth limit guards against anything else.
    if (depth > 64) return false;
    const QDir source(from);
    bool ok = true;
    const QFileInfoList entries = source.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString target = QDir(to).filePath(entry.fileName());
        // A symbolic link to a folder is neither followed nor copied. A link to a file passes
        // isFile and is copied as the file it points to.
        if (entry.isDir() && !entry.isSymLink()) {
            // The store may lie inside the certificate folder: never copy it into itself.
            if (isSameFolder(entry.absoluteFilePath(), protectedFolder)) continue;
            if (!QDir().mkpath(target)) {
                ok = false;
                continue;
            }
            // The recursive call comes before `&& ok`, so every remaining entry is still tried
            // after a failure, and the result reports whether all of them succeeded.
            ok = copyTree(entry.absoluteFilePath(), target, protectedFolder, depth + 1) && ok;
        } else if (entry.isFile()) {
            ok = copyOneFile(entry.absoluteFilePath(), target) && ok;
        }
    }
    return ok;
}

} // namespace

bool copyFolderContents(const QString& from, const QString& to) {
    // Both paths must already be folders; the destination is passed as the protected folder.
    if (!QFileInfo(from).isDir() || !QFileInfo(to).isDir()) return false;
    return copyTree(from, to, to, 0);
}
