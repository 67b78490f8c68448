/*
 * Turns package bytes into text: a leading UTF-8 byte-order mark is skipped, and bytes that are
 * not valid UTF-8 are read as windows-1251, or as Latin-1 where that codec is unavailable.
 */
#include "dbupdate/ScriptSource.h"

#include <QStringDecoder>

QString ScriptSource::decodeText(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError()) return text;
    QStringDecoder cp1251("windows-1251");
    if (cp1251.isValid()) return cp1251.decode(view);
    return QString::fromLatin1(view);
}
