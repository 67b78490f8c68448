/*
 * Turns passwords into a prefixed, protected text form and back again. On Windows, protectBytes
 * and unprotectBytes call the system's per-user CryptProtectData. Elsewhere they use AES-256-GCM
 * with a 32-byte key: loadKey reads it from a key file, creates that file only for protect, and
 * caches the key by path for the whole process. A stored value is the platform's prefix followed
 * by Base64 of the protected bytes; unprotect tells it from older unprotected values by that
 * prefix alone and reads those through legacyValue. protect records a per-thread reason for
 * lastError, and reportRefusal passes a message to the installed reporter or to qWarning.
 */
#include "config/SecretProtection.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <dpapi.h>
#include <windows.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace SecretProtection {
namespace {

#ifdef Q_OS_WIN
// Each platform has its own prefix, so a value written on one is not taken as protected on the
// other and is read as a legacy value instead.
const QString Prefix = QStringLiteral("zqw1:");
#else
const QString Prefix = QStringLiteral("zqp1:");
#endif

// Empty unless setKeyFilePath set a path; keyFilePath then falls back to the default location.
QString& customKeyPath() {
    static QString path;
    return path;
}

// Why the key of the last protect() could not be had; empty when it could.
QString& lastErrorText() {
    // Kept per thread, so protect() calls on different threads do not overwrite each other's
    // reason.
    thread_local QString text;
    return text;
}

// Empty until setRefusalReporter installs one; reportRefusal checks for that before calling it.
std::function<void(const QString&)>& reporter() {
    static std::function<void(const QString&)> report;
    return report;
}

// In Base64Ansi form, text that is not pure ASCII or not valid Base64 gives an empty string rather
// than the raw text; a Cyrillic letter, for example, returns empty at once.
QString legacyValue(const QString& stored, LegacyForm form) {
    if (form == LegacyForm::Plain) return stored;
    const QString trimmed = stored.trimmed();
    for (const QChar c : trimmed) {
        if (c.unicode() > 0x7f) return QString(); // not Base64 text
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return QString();
    // If this Qt build has no windows-1251 codec, the bytes are read as Latin-1, which keeps ASCII
    // passwords correct but not Cyrillic ones.
    QStringDecoder decoder("windows-1251");
    if (!decoder.isValid()) return QString::fromLatin1(*decoded);
    return decoder.decode(*decoded);
}

#ifdef Q_OS_WIN

// Protects the raw UTF-16 code units, two bytes each, with no UI allowed, so no prompt can appear.
// The clear copy is zeroed whether or not the call worked, and the output buffer is released with
// LocalFree.
QString protectBytes(const QString& secret) {
    QByteArray clear(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(clear.data())};
    DATA_BLOB out{};
    const BOOL ok =
        CryptProtectData(&in, L"ZQConnect", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    SecureZeroMemory(clear.data(), clear.size());
    if (!ok) return QString();
    const QByteArray blob(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return Prefix + QString::fromLatin1(blob.toBase64());
}

// The byte count is halved into UTF-16 units, matching how protectBytes packed the text, and the
// clear output is zeroed before it is freed.
QString unprotectBytes(const QByteArray& blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return QString();
    const QString secret = QString::fromUtf16(reinterpret_cast<const char16_t*>(out.pbData), out.cbData / 2);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
}

#else

// Sizes in bytes of the AES-256 key, the GCM nonce and the GCM tag; a stored blob is the nonce,
// then the cipher text, then the tag.
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

// The last loaded key and the path it came from; the key is used only while that path equals
// keyFilePath(), so a new path forces a fresh read.
struct KeyCache {
    QString path;
    QByteArray key;
};

KeyCache& keyCache() {
    static KeyCache cache;
    return cache;
}

// Only Missing lets loadKey create a new key.
enum class KeyFileState { Missing, Usable, Unusable };

// Reads the key file. A file that exists but is not a regular file (a
// dangling link too), cannot be read or is not exactly one key long is
// unusable: it is kept as it is (it may hold the only key of every stored
// secret) and `why` says what is wrong with it.
KeyFileState readKeyFile(const QString& path, QByteArray& key, QString* why) {
    key.clear();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat comes first, so a dangling link is not taken as Missing: the link itself exists, stat
    // then fails with ENOENT, and the file counts as unusable.
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) return KeyFileState::Missing;
    if (::stat(native.constData(), &st) != 0) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        return KeyFileState::Unusable;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = QStringLiteral("це не звичайний файл");
        return KeyFileState::Unusable;
    }
    // O_NONBLOCK keeps open from blocking on a special file that appears after the stat check;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (why) *why = QStringLiteral("не вдається прочитати: ") + QString::fromLocal8Bit(std::strerror(errno));
        return KeyFileState::Unusable;
    }
    // One byte more than a key is read, so a longer file can be told from an exact one: for a
    // 40-byte file, got stops at 33 and fails the size check.
    QByteArray data(KeySize + 1, '\0');
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        // An interrupted read is retried; end of file or an error ends the loop, and an error sets
        // got to -1.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) got = -1;
            break;
        }
        got += n;
        if (got == data.size()) break;
    }
    // the key must stay the user's own
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    // Anything but exactly 32 bytes is rejected after the buffer is wiped; a 31-byte file, for
    // example, gets the size message.
    if (got != KeySize) {
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
        if (why)
            *why = got < 0 ? QStringLiteral("помилка читання")
                           : QStringLiteral("розмір файлу не %1 байти").arg(KeySize);
        return KeyFileState::Unusable;
    }
    // Drops the extra byte read for the length check.
    data.resize(KeySize);
    key = data;
    return KeyFileState::Usable;
}

// Writes a new random key next to the target and links it into place, so a
// reader never sees a partial key and an existing key file (written
// meanwhile by another process) is never replaced: that one wins.
QByteArray createKeyFile(const QString& path, QString* why) {
    // Used only when no key file exists; a file that cannot be created or written leaves no key,
    // and the reason goes to `why`.
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KeySize) != 1) {
        if (why) *why = QStringLiteral("немає випадкових чисел для нового ключа");
        return QByteArray();
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp replaces XXXXXX with a unique name in the target's own folder, so the later hard
    // link stays on one file system.
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0) {
        if (why) *why = QStringLiteral("не вдається створити: ") + QString::fromLocal8Bit(std::strerror(errno));
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        return QByteArray();
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    // fsync runs before linking, so the key is on disk before any other process can find it under
    // the final name.
    const bool written = ::write(fd, key.constData(), KeySize) == KeySize && ::fsync(fd) == 0;
    ::close(fd);
    const QByteArray target = QFile::encodeName(path);
    // link fails if the target already exists, which keeps a key written meanwhile from being
    // replaced; the temporary name is removed either way.
    const bool placed = written && ::link(temp.constData(), target.constData()) == 0;
    ::unlink(temp.constData());
    if (placed) return key;
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    // If another process won the race, or the write failed, whatever key file is there now is read
    // instead.
    QByteArray theirs;
    if (readKeyFile(path, theirs, why) == KeyFileState::Usable) return theirs;
    if (why && why->isEmpty()) *why = QStringLiteral("не вдається записати");
    return QByteArray();
}

// create is true only when called from protectBytes; unprotectBytes never creates a key file and
// never changes lastErrorText.
QByteArray loadKey(bool create) {
    KeyCache& cache = keyCache();
    const QString path = keyFilePath();
    // Only a full-length key is ever cached, so a failed load is tried again on the next call.
    if (cache.path == path && cache.key.size() == KeySize) return cache.key;
    QByteArray key;
    QString why;
    const KeyFileState state = readKeyFile(path, key, &why);
    // Only a key file that is not there at all is made anew: one that is
    // there but unusable holds the key of what is stored already.
    if (state == KeyFileState::Missing && create) key = createKeyFile(path, &why);
    // A usable key clears the reason; an unusable existing file and a failed creation each give
    // their own message naming the file.
    if (create) {
        const QString file = QDir::toNativeSeparators(path);
        const QString reason = why.isEmpty() ? QStringLiteral("немає ключа") : why;
        if (!key.isEmpty())
            lastErrorText().clear();
        else if (state == KeyFileState::Unusable)
            lastErrorText() = QStringLiteral("ключ захищених паролів %1 не можна використати (%2); файл ключа "
                                             "залишено без змін, паролі не збережено")
                                  .arg(file, reason);
        else
            lastErrorText() = QStringLiteral("ключ захищених паролів %1 не створено (%2)").arg(file, reason);
    }
    if (!key.isEmpty()) {
        cache.path = path;
        cache.key = key;
    }
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Draws a fresh random nonce on each call, so the same password gives different stored text each
// time. The prefix is authenticated as associated data. GCM output is as long as the UTF-8 text,
// so a 4-byte password gives 12 + 4 + 16 = 32 bytes before Base64.
QString protectBytes(const QString& secret) {
    const QByteArray key = loadKey(true);
    if (key.isEmpty()) return QString();
    QByteArray clear = secret.toUtf8();
    QByteArray nonce(NonceSize, '\0');
    QByteArray cipher(clear.size(), '\0');
    QByteArray tag(TagSize, '\0');
    const QByteArray aad = Prefix.toLatin1();
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The && chain stops at the first step that fails; the clear UTF-8 copy is wiped whatever the
    // outcome.
    const bool ok =
        ctx && RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NonceSize) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                          reinterpret_cast<const unsigned char*>(clear.constData()),
                          static_cast<int>(clear.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) == 1;
    OPENSSL_cleanse(clear.data(), static_cast<size_t>(clear.size()));
    if (!ok) return QString();
    return Prefix + QString::fromLatin1((nonce + cipher + tag).toBase64());
}

// A blob shorter than 28 bytes cannot hold a nonce and a tag and is refused before any key is
// loaded; exactly 28 bytes means an empty cipher text.
QString unprotectBytes(const QByteArray& blob) {
    if (blob.size() < NonceSize + TagSize) return QString();
    // A missing key file gives no key here rather than a new one, since a new key could not
    // decrypt anything already stored.
    const QByteArray key = loadKey(false);
    if (key.isEmpty()) return QString();
    const QByteArray nonce = blob.left(NonceSize);
    QByteArray tag = blob.right(TagSize);
    const QByteArray cipher = blob.mid(NonceSize, blob.size() - NonceSize - TagSize);
    QByteArray clear(cipher.size(), '\0');
    const QByteArray aad = Prefix.toLatin1();
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len,
                          reinterpret_cast<const unsigned char*>(cipher.constData()),
                          static_cast<int>(cipher.size())) == 1;
    total = len;
    // The tag is set only after all cipher text has been fed in; DecryptFinal then checks it, so
    // any change to the nonce, cipher text, tag or prefix makes ok false and the result empty.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + total, &len) > 0;
    QString secret;
    // total counts only the bytes from DecryptUpdate, since GCM adds none at the final step.
    if (ok) secret = QString::fromUtf8(clear.constData(), total);
    OPENSSL_cleanse(clear.data(), static_cast<size_t>(clear.size()));
    return secret;
}

#endif

} // namespace

// Checks only this platform's prefix.
bool isProtected(const QString& stored) {
    return stored.startsWith(Prefix);
}

// The reason is cleared first, so lastError() reflects only this call. An empty secret returns
// empty with no error. A failure that loadKey gave no reason for, such as a cipher error, gets a
// generic one.
QString protect(const QString& secret) {
    lastErrorText().clear();
    if (secret.isEmpty()) return QString();
    const QString stored = protectBytes(secret);
    if (stored.isEmpty() && lastErrorText().isEmpty())
        lastErrorText() = QStringLiteral("захист паролів недоступний, паролі не збережено");
    return stored;
}

QString lastError() {
    return lastErrorText();
}

void setRefusalReporter(std::function<void(const QString& text)> report) {
    reporter() = std::move(report);
}

// The reporter receives the whole message, with the value name and the reason filled in.
void reportRefusal(const QString& valueName, const QString& why) {
    const QString text = QStringLiteral("Пароль %1 не збережено: %2").arg(valueName, why);
    if (reporter())
        reporter()(text);
    else
        qWarning().noquote() << text;
}

// A prefixed value whose remainder is not valid Base64 returns empty; it does not fall back to the
// legacy form.
QString unprotect(const QString& stored, LegacyForm form) {
    if (stored.isEmpty()) return QString();
    if (!isProtected(stored)) return legacyValue(stored, form);
    const auto blob = QByteArray::fromBase64Encoding(stored.mid(Prefix.size()).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!blob) return QString();
    return unprotectBytes(*blob);
}

QString keyFilePath() {
    if (!customKeyPath().isEmpty()) return customKeyPath();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Orvexa/ZQConnect.key"));
}

// The cached key is wiped and dropped before the path changes, so the next load reads the file
// again; an empty path brings back the default location.
void setKeyFilePath(const QString& path) {
#ifndef Q_OS_WIN
    KeyCache& cache = keyCache();
    OPENSSL_cleanse(cache.key.data(), static_cast<size_t>(cache.key.size()));
    cache = KeyCache();
#endif
    customKeyPath() = path;
}

} // namespace SecretProtection
