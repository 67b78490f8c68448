/*
 * Reads the current row of the statement held in FbQuery::Impl: `outBuf` holds the fetched row,
 * and each Column gives where its value and its null indicator lie in it, plus its type, scale and
 * charset. Lookups by name go through `byAlias` to a column number, and value(int) decodes the
 * bytes at that offset by the column's SQL type. Blobs are read from the server on first request,
 * in the query's transaction, and kept in `blobCache` by column number. asString, asInt and blob
 * turn value() into plain types, giving an empty or zero result for NULL. Reading any value needs
 * a current row, or FbError is thrown.
 */
#include "data/fb/FbQuery.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQueryImpl.h"
#include "data/fb/FbTransaction.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstring>

// The current row of a query: its columns by name or number, as values.

using Firebird::ThrowStatusWrapper;
using namespace fbquery;

int FbQuery::columnCount() const {
    return int(d->columns.size());
}

QString FbQuery::columnName(int i) const {
    if (i < 0 || i >= columnCount()) throw FbError(QStringLiteral("Колонка %1 відсутня").arg(i));
    return d->columns[size_t(i)].alias;
}

int FbQuery::columnIndex(const QString& column) const {
    // The key is trimmed and upper-cased before lookup, so " mo_id" finds an alias stored as
    // "MO_ID".
    auto it = d->byAlias.constFind(column.trimmed().toUpper());
    if (it == d->byAlias.constEnd())
        throw FbError(QStringLiteral("Колонка \"%1\" відсутня в результаті запиту").arg(column));
    return it.value();
}

bool FbQuery::isNull(const QString& column) const {
    const int i = columnIndex(column);
    if (!d->hasRow) throw FbError(QStringLiteral("Немає поточного рядка"));
    const Column& c = d->columns[size_t(i)];
    // The indicator is a short at `nullOffset`, and any non-zero value means NULL.
    return *reinterpret_cast<const short*>(d->outBuf.data() + c.nullOffset) != 0;
}

QVariant FbQuery::value(const QString& column) const {
    return value(columnIndex(column));
}

QVariant FbQuery::value(int i) const {
    if (i < 0 || i >= columnCount()) throw FbError(QStringLiteral("Колонка %1 відсутня").arg(i));
    if (!d->hasRow) throw FbError(QStringLiteral("Немає поточного рядка"));
    const Column& c = d->columns[size_t(i)];
    const unsigned char* p = d->outBuf.data() + c.offset;
    // NULL is tested before the type switch, so a NULL of any type, blobs included, gives an
    // invalid QVariant without touching the server.
    if (*reinterpret_cast<const short*>(d->outBuf.data() + c.nullOffset) != 0) return QVariant();
    // Divides by 10^-scale: a raw 12345 with scale -2 gives 123.45.
    auto scaled = [&c](qint64 raw) { return QVariant(double(raw) / std::pow(10.0, -c.scale)); };
    switch (c.type) {
    case SQL_TEXT: {
        const char* s = reinterpret_cast<const char*>(p);
        // OCTETS text is raw bytes, returned whole with its padding.
        if (c.charset == kOctets) return QByteArray(s, c.length);
        // The server pads to the byte capacity; CHAR(n) keeps n characters.
        QString text = decodeText(s, c.length, c.charset);
        // Trailing spaces are removed only down to the declared character count. For CHAR(3) in
        // UTF8, `length` is 12 bytes: "ab " plus 9 padding spaces decodes to 12 characters, and
        // the loop stops at 3, leaving "ab ".
        const int chars = int(c.length / bytesPerChar(c.charset));
        qsizetype end = text.size();
        while (end > chars && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
        return text;
    }
    case SQL_VARYING: {
        unsigned short len = 0;
        // A VARCHAR starts with a 2-byte byte count, followed by the bytes. memcpy reads it
        // without assuming alignment.
        std::memcpy(&len, p, sizeof len);
        const char* s = reinterpret_cast<const char*>(p + sizeof len);
        if (c.charset == kOctets) return QByteArray(s, len);
        return decodeText(s, len, c.charset);
    }
    case SQL_SHORT: {
        qint16 x;
        std::memcpy(&x, p, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(int(x));
    }
    case SQL_LONG: {
        qint32 x;
        std::memcpy(&x, p, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(int(x));
    }
    case SQL_INT64: {
        qint64 x;
        std::memcpy(&x, p, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(x);
    }
    case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, sizeof x);
        return double(x);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        // In a dialect-1 database the double already is the real value, whatever the scale says.
        double x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return decodeTimestamp(d->client->util(), ts);
    }
    case SQL_TYPE_DATE: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts.timestamp_date, p, sizeof ts.timestamp_date);
        // A DATE has no time part, so the time is set to zero and the result falls at midnight.
        ts.timestamp_time = 0;
        return decodeTimestamp(d->client->util(), ts);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        unsigned h = 0, mi = 0, s = 0, frac = 0;
        d->client->util()->decodeTime(t, &h, &mi, &s, &frac);
        // Firebird gives fractions in ten-thousandths of a second, and dividing by 10 gives
        // milliseconds: 1234 becomes 123 ms.
        return QTime(int(h), int(mi), int(s), int(frac / 10));
    }
    case SQL_BOOLEAN:
        return bool(*p);
    case SQL_BLOB: {
        // A second read of the same blob column returns the cached bytes instead of opening the
        // blob again.
        if (auto it = d->blobCache.constFind(i); it != d->blobCache.constEnd()) return it.value();
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        Firebird::IAttachment* att = transaction().database().requireAttachment();
        Firebird::ITransaction* tra = transaction().handle();
        // A blob can only be opened inside a running transaction.
        if (!tra) throw FbError(QStringLiteral("Транзакція не активна"));
        QByteArray bytes = fbcall::run(*d->client, [&](ThrowStatusWrapper* st) {
            QByteArray out;
            Firebird::IBlob* blob = att->openBlob(st, tra, &id, 0, nullptr);
            try {
                // Segments are read straight into the result, which grows by
                // a segment at most when full (asking the length first would
                // cost a round trip to a server).
                qsizetype pos = 0;
                for (;;) {
                    // When the buffer is full it grows by one segment, and `room` never exceeds a
                    // segment. Any unused tail is cut off by the truncate after the loop.
                    if (pos == out.size()) out.resize(pos + kBlobSegment);
                    const unsigned room = unsigned(std::min<qsizetype>(kBlobSegment, out.size() - pos));
                    unsigned len = 0;
                    const int r = blob->getSegment(st, room, out.data() + pos, &len);
                    if (r == Firebird::IStatus::RESULT_NO_DATA) break;
                    pos += len;
                }
                out.truncate(pos);
                blob->close(st);
            } catch (...) {
                blob->release();
                throw;
            }
            return out;
        });
        d->blobCache.insert(i, bytes);
        return bytes;
    }
    case SQL_NULL:
        return QVariant();
    default:
        throw FbError(
            QStringLiteral("Тип даних %1 колонки \"%2\" не підтримується").arg(c.type).arg(c.alias));
    }
}

QString FbQuery::asString(const QString& column) const {
    const int i = columnIndex(column);
    const QVariant v = value(i);
    if (!v.isValid()) return QString();
    // Byte values such as OCTETS text or blobs are decoded as UTF-8.
    if (v.metaType().id() == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

int FbQuery::asInt(const QString& column) const {
    const QVariant v = value(column);
    if (!v.isValid()) return 0;
    // An integer column needs no trip through text.
    if (v.metaType().id() == QMetaType::Int) return v.toInt();
    bool ok = false;
    if (v.metaType().id() == QMetaType::Double) {
        const double x = v.toDouble();
        // Truncates toward zero: 12.9 gives 12 and -12.9 gives -12. NaN and infinity give 0.
        return std::isfinite(x) ? int(x) : 0;
    }
    // Other values go through text, so " 42 " gives 42. "abc", or a qint64 such as 5000000000 that
    // does not fit in an int, gives 0.
    const int x = v.toString().trimmed().toInt(&ok);
    return ok ? x : 0;
}

QByteArray FbQuery::blob(const QString& column) const {
    const QVariant v = value(column);
    if (!v.isValid()) return QByteArray();
    if (v.metaType().id() == QMetaType::QByteArray) return v.toByteArray();
    // A non-byte value is turned into its text and encoded as UTF-8.
    return v.toString().toUtf8();
}
