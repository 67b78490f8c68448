/*
 * Implements the per-user settings store over QSettings, with names that compare
 * case-insensitively. Each lookup first resolves the subkey to the spelling already stored
 * (canonicalGroup), then resolves the value name among that group's keys (matchingKeys), and only
 * then reads or writes QSettings. Every write and erase is also recorded in m_pending. sync()
 * replays that list into a fresh file when the file on disk turns out to be unparseable, and
 * clears it only after a clean sync. Notices about damaged files go into one mutex-guarded list
 * for the whole process, which takeNotices() drains.
 */
#include "config/Registry.h"

#include "config/SecretProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>

#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The value name under which a form's subkey keeps its window geometry.
const QString GeometryValue = QStringLiteral("Geometry");

QString joinPath(const QString& group, const QString& name) {
    // Example: group "A/B" and name "Top" give "A/B/Top"; an empty group gives "Top", a value of
    // the root key.
    return group.isEmpty() ? name : group + u'/' + name;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The numeric variant types that readString gives back as text through QVariant::toString.
bool isNumberType(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The settings file holds protected passwords and the organisations' portal
// logins: only its owner may read it. The settings writer gives the file it
// writes the mode of the file it replaces (else 0666 less the umask), so the
// file is made empty and private before the first write, and a looser mode
// left by an earlier version is narrowed first.
void keepFilePrivate(const QString& path) {
#ifdef Q_OS_UNIX
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_CREAT with mode 0600 creates a missing file empty and owner-only before QSettings writes
    // it. O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps the open from
    // waiting on a special file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          S_IRUSR | S_IWUSR);
    // When the open fails, the file is left as it is and the caller's write still goes ahead.
    if (fd < 0) return;
    struct stat st {};
    // Only a regular file owned by this user with some group or other bit set is changed; example:
    // mode 0644 becomes 0600, while 0600 is left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

QMutex& noticeMutex() {
    static QMutex mutex;
    return mutex;
}

// Function-local statics shared by every Registry in the process; the list is touched only while
// noticeMutex is held.
QStringList& notices() {
    static QStringList list;
    return list;
}

void addNotice(const QString& line) {
    QMutexLocker lock(&noticeMutex());
    notices() << line;
}

} // namespace

// The opener is stored so that openStore() and sync() can open the same store again from scratch
// after a damaged file is set aside.
Registry::Registry()
    : m_open([] {
          return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Orvexa"), QStringLiteral("ZQConnect"));
      }) {
    openStore();
}

Registry::Registry(const QString& iniFilePath)
    : m_open([iniFilePath] { return std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat); }) {
    openStore();
}

void Registry::openStore() {
    m_settings = m_open();
    m_settings->allKeys(); // the file is parsed on first access
    // An unparseable file is moved aside and a new, empty store is opened, so reads give defaults
    // and later writes never land in the damaged file.
    if (m_settings->status() == QSettings::FormatError) {
        setCorruptFileAside();
        m_settings = m_open();
    }
}

// Each change goes both to QSettings and, in call order, to m_pending, so a replay in sync() ends
// in the same state.
void Registry::put(const QString& path, const QVariant& value) {
    m_settings->setValue(path, value);
    m_pending.append({path, value});
}

void Registry::erase(const QString& path) {
    m_settings->remove(path);
    // std::nullopt marks a removal for the replay.
    m_pending.append({path, std::nullopt});
}

void Registry::setCorruptFileAside() {
    const QString file = m_settings->fileName();
    const QString aside = file + QStringLiteral(".corrupt");
    // An older .corrupt copy is removed first because QFile::rename does not overwrite an existing
    // target. If the rename still fails, the damaged file is deleted so the next open starts
    // empty.
    QFile::remove(aside);
    const bool kept = QFile::rename(file, aside);
    if (!kept) QFile::remove(file);
    addNotice(kept ? QStringLiteral("Файл налаштувань %1 пошкоджено, його не прочитано: діють значення за "
                                    "замовчуванням. Пошкоджений файл збережено як %2.")
                         .arg(file, aside)
                   : QStringLiteral("Файл налаштувань %1 пошкоджено, його не прочитано: діють значення за "
                                    "замовчуванням. Зберегти його копію не вдалося, файл видалено.")
                         .arg(file));
}

QStringList Registry::takeNotices() {
    QMutexLocker lock(&noticeMutex());
    // std::exchange returns the collected lines and leaves an empty list, so each line is handed
    // out once.
    return std::exchange(notices(), QStringList());
}

Registry::~Registry() {
    // The SyncResult is dropped here; a caller that needs to know whether saving failed calls
    // sync() itself before destruction.
    sync();
}

QString Registry::fileName() const {
    return m_settings->fileName();
}

QStringList Registry::childGroupsOf(const QString& group) const {
    // An empty group means the root key, whose children are read without entering a group.
    if (group.isEmpty()) return m_settings->childGroups();
    // The group is entered and left within the call, so the QSettings object is back at the root
    // afterwards; every other method builds full paths from the root.
    m_settings->beginGroup(group);
    const QStringList groups = m_settings->childGroups();
    m_settings->endGroup();
    return groups;
}

QStringList Registry::childKeysOf(const QString& group) const {
    if (group.isEmpty()) return m_settings->childKeys();
    m_settings->beginGroup(group);
    const QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    return keys;
}

QString Registry::canonicalGroup(const QString& subkey, bool* exists) const {
    // Slashes and backslashes both split the subkey, and empty parts are dropped; example:
    // "Forms\Main/" gives the parts Forms and Main.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = subkey.split(separators, Qt::SkipEmptyParts);
    QString path;
    bool found = true;
    for (const QString& part : parts) {
        QString spelling = part;
        bool partFound = false;
        // Once one part is missing, later parts are not looked up and keep the caller's spelling.
        // Example: with "Forms/Main" stored, "forms/MAIN/x" gives "Forms/Main/x" and exists false.
        if (found) {
            for (const QString& child : childGroupsOf(path)) {
                if (sameName(child, part)) {
                    spelling = child;
                    partFound = true;
                    break;
                }
            }
        }
        found = found && partFound;
        path = joinPath(path, spelling);
    }
    // An empty subkey yields the empty path, with exists still true.
    if (exists) *exists = found;
    return path;
}

QStringList Registry::matchingKeys(const QString& group, const QString& name) const {
    QStringList matches;
    for (const QString& key : childKeysOf(group)) {
        // A file edited by hand can hold several spellings of one name; all of them are returned.
        if (sameName(key, name)) matches << key;
    }
    return matches;
}

QString Registry::canonicalKey(const QString& group, const QString& name) const {
    const QStringList matches = matchingKeys(group, name);
    return matches.isEmpty() ? name : matches.first();
}

bool Registry::keyExists(const QString& subkey) const {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    // The root always resolves, so it counts as existing only when the store holds at least one
    // key.
    if (group.isEmpty()) return !m_settings->allKeys().isEmpty();
    return exists;
}

bool Registry::valueExists(const QString& subkey, const QString& name) const {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    return exists && !matchingKeys(group, name).isEmpty();
}

QStringList Registry::valueNames(const QString& subkey) const {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    // A missing subkey gives an empty list rather than the names of some other group.
    return exists ? childKeysOf(group) : QStringList();
}

QVariant Registry::value(const QString& subkey, const QString& name, const QVariant& defaultValue) const {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    if (!exists) return defaultValue;
    const QStringList matches = matchingKeys(group, name);
    if (matches.isEmpty()) return defaultValue;
    // When several spellings match, the first match is read.
    const QVariant v = m_settings->value(joinPath(group, matches.first()));
    return v.isValid() ? v : defaultValue;
}

void Registry::setValue(const QString& subkey, const QString& name, const QVariant& value) {
    // Parts of the subkey that already exist keep their stored spelling; a missing part takes the
    // caller's spelling and is created by the write.
    const QString group = canonicalGroup(subkey);
    const QStringList matches = matchingKeys(group, name);
    // one entry per name: other spellings left by hand edits go
    for (qsizetype i = 1; i < matches.size(); ++i)
        erase(joinPath(group, matches.at(i)));
    // The value goes under the first matching spelling, the other spellings having been erased
    // above; when no spelling matches, the caller's spelling is used.
    put(joinPath(group, matches.isEmpty() ? name : matches.first()), value);
}

QString Registry::readString(const QString& subkey, const QString& name, const QString& defaultValue) const {
    const QVariant v = value(subkey, name);
    // Each stored type becomes text in its own way, and a Bool gives the same TRUE/FALSE forms
    // that writeBool stores. A missing value or any other type gives the default.
    const int id = v.metaType().id();
    if (id == QMetaType::QString) return v.toString();
    if (id == QMetaType::QStringList) return v.toStringList().join(QStringLiteral(", "));
    if (id == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    if (id == QMetaType::Bool) return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (isNumberType(id)) return v.toString();
    return defaultValue;
}

int Registry::readInteger(const QString& subkey, const QString& name, int defaultValue) const {
    const QVariant v = value(subkey, name);
    const int id = v.metaType().id();
    bool ok = false;
    int n = 0;
    // Text is trimmed and must parse in full; example: " 42 " gives 42, while "42x" or "4.5" give
    // the default. A stored Double or any other type also gives the default.
    if (id == QMetaType::QString || id == QMetaType::QByteArray)
        n = v.toString().trimmed().toInt(&ok);
    else if (id == QMetaType::Int || id == QMetaType::UInt || id == QMetaType::LongLong ||
             id == QMetaType::ULongLong)
        n = v.toString().toInt(&ok); // refuses values outside the 32-bit range
    return ok ? n : defaultValue;
}

bool Registry::readBool(const QString& subkey, const QString& name, bool defaultValue) const {
    const QVariant v = value(subkey, name);
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    if (v.metaType().id() != QMetaType::QString) return defaultValue;
    // The text is trimmed and upper-cased before comparing, so " yes " is true; a value stored as
    // a number is not a string and gives the default.
    const QString text = v.toString().trimmed().toUpper();
    if (text == u"TRUE" || text == u"YES" || text == u"Y") return true;
    if (text == u"FALSE" || text == u"NO" || text == u"N") return false;
    return defaultValue;
}

void Registry::writeString(const QString& subkey, const QString& name, const QString& value) {
    setValue(subkey, name, value);
}

bool Registry::writeSecret(const QString& subkey, const QString& name, const QString& secret) {
    const QString stored = SecretProtection::protect(secret);
    // Only a non-empty secret whose protected form comes back empty counts as a refusal; nothing
    // is written then, so the earlier stored value stays.
    if (!secret.isEmpty() && stored.isEmpty()) {
        SecretProtection::reportRefusal(name, SecretProtection::lastError());
        return false;
    }
    setValue(subkey, name, stored);
    return true;
}

void Registry::writeInteger(const QString& subkey, const QString& name, int value) {
    setValue(subkey, name, value);
}

void Registry::writeBool(const QString& subkey, const QString& name, bool value) {
    // Stored as text rather than as a bool, so readBool reads it back through its string branch.
    setValue(subkey, name, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void Registry::remove(const QString& subkey, const QString& name) {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    // A missing subkey leaves nothing to remove; otherwise every spelling of the name in the
    // resolved group is erased.
    if (!exists) return;
    for (const QString& key : matchingKeys(group, name))
        erase(joinPath(group, key));
}

void Registry::removeKey(const QString& subkey) {
    bool exists = false;
    const QString group = canonicalGroup(subkey, &exists);
    // The root key is never removed as a whole.
    if (!exists || group.isEmpty()) return;
    // every spelling of the last part goes
    const qsizetype cut = group.lastIndexOf(u'/');
    // Example: "Forms/Main" gives parent "Forms" and last part "Main"; for a top-level group cut
    // is -1, so the parent is empty and the last part is the whole name.
    const QString parent = cut < 0 ? QString() : group.left(cut);
    const QString last = group.mid(cut + 1);
    for (const QString& child : childGroupsOf(parent)) {
        if (sameName(child, last)) erase(joinPath(parent, child));
    }
}

void Registry::saveGeometry(const QString& subkey, const QByteArray& geometry) {
    setValue(subkey, GeometryValue, geometry);
}

QByteArray Registry::restoreGeometry(const QString& subkey) const {
    const QVariant v = value(subkey, GeometryValue);
    // Anything not stored as a byte array, a missing value included, gives an empty array.
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

Registry::SyncResult Registry::sync() {
    // The file is made private only when there is something to write.
    if (!m_pending.isEmpty()) keepFilePrivate(m_settings->fileName());
    m_settings->sync();
    if (m_settings->status() == QSettings::FormatError) {
        // damaged on disk since it was opened: write ours into a fresh file
        // (the old object drops its changes and keeps reporting the error)
        setCorruptFileAside();
        // Reopened through m_open; the new store starts empty because the damaged file was renamed
        // or deleted.
        m_settings = m_open();
        keepFilePrivate(m_settings->fileName());
        // Pending changes, removals included, are replayed in their original order. The new file
        // holds only the changes made since the last successful sync; values written before that
        // are not restored.
        for (const auto& [path, value] : std::as_const(m_pending)) {
            if (value)
                m_settings->setValue(path, *value);
            else
                m_settings->remove(path);
        }
        m_settings->sync();
    }
    // On any error the pending list is kept, so a later sync can replay it.
    if (m_settings->status() == QSettings::NoError) m_pending.clear();
    switch (m_settings->status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return {false, QStringLiteral("Немає доступу до налаштувань програми: %1").arg(fileName())};
    case QSettings::FormatError:
        return {false, QStringLiteral("Файл налаштувань програми пошкоджено: %1").arg(fileName())};
    }
    // Reached only for a status value that none of the three cases covers.
    return {};
}
