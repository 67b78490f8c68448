#pragma once

// What the parts of FbQuery share: the prepared statement, its columns and
// the current row. Not for use outside FbQuery's own files.

#include "data/fb/FbCall.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace fbquery {
constexpr unsigned kUtf8 = 4;
constexpr unsigned kOctets = 1;
constexpr int kMaxVarying = 32765;       // largest VARCHAR parameter in bytes
constexpr unsigned kBlobSegment = 65535; // largest blob segment

struct Column {
    QString alias;
    unsigned type = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charset = 0;
};

inline unsigned bytesPerChar(unsigned charset) {
    switch (charset) {
    case 4:
        return 4; // UTF8
    case 3:
        return 3; // UNICODE_FSS
    default:
        return 1;
    }
}

inline QString decodeText(const char* p, unsigned len, unsigned charset) {
    return charset == kOctets ? QString() : QString::fromUtf8(p, len);
}

inline void releaseMeta(Firebird::IMessageMetadata*& m) {
    if (m) {
        m->release();
        m = nullptr;
    }
}

inline QDateTime decodeTimestamp(Firebird::IUtil* util, const ISC_TIMESTAMP& ts) {
    unsigned y = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0, frac = 0;
    util->decodeDate(ts.timestamp_date, &y, &mo, &dd);
    util->decodeTime(ts.timestamp_time, &h, &mi, &s, &frac);
    return QDateTime(QDate(int(y), int(mo), int(dd)), QTime(int(h), int(mi), int(s), int(frac / 10)));
}
} // namespace fbquery

struct FbQuery::Impl {
    using Column = fbquery::Column;
    std::shared_ptr<FbClient> client;
    QString sql;
    Firebird::IStatement* stmt = nullptr;
    Firebird::IMessageMetadata* inMeta = nullptr; // the statement's own input description
    Firebird::IMessageMetadata* outMeta = nullptr;
    // The description of the values last sent, kept while the next values
    // fit it (same kinds, texts no longer): building one is a good part of
    // a short statement's cost.
    Firebird::IMessageMetadata* argMeta = nullptr;
    std::vector<int> argKinds;
    std::vector<unsigned> argLengths;
    Firebird::IResultSet* rs = nullptr;
    bool hasCursor = false;
    bool hasRow = false;
    bool connectionClosed = false; // the cursor was ended by closing the connection
    unsigned paramCount = 0;
    std::vector<unsigned> paramTypes;
    std::vector<int> paramSubTypes;
    std::vector<QVariant> params;
    std::vector<bool> paramIsBlob;
    std::vector<Column> columns;
    QHash<QString, int> byAlias;
    std::vector<unsigned char> outBuf;
    mutable QHash<int, QByteArray> blobCache;

    void closeCursor() {
        if (rs) {
            try {
                fbcall::run(*client, [&](Firebird::ThrowStatusWrapper* st) { rs->close(st); });
            } catch (const FbError&) {
                rs->release();
            }
            rs = nullptr;
        }
    }
    void freeStatement() {
        closeCursor();
        hasRow = false;
        blobCache.clear();
        fbquery::releaseMeta(inMeta);
        fbquery::releaseMeta(outMeta);
        fbquery::releaseMeta(argMeta);
        if (stmt) {
            try {
                fbcall::run(*client, [&](Firebird::ThrowStatusWrapper* st) { stmt->free(st); });
            } catch (const FbError&) {
                stmt->release();
            }
            stmt = nullptr;
        }
    }
};
