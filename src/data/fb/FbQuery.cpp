/*
 * Runs SQL statements inside an FbTransaction. prepare reads the statement's input and output
 * metadata into the Impl, bind stores one QVariant per parameter, and each run turns those values
 * into an input message before it executes once, opens a cursor or fetches a single row into
 * outBuf. Every query registers itself in its transaction's list so the transaction can reach it
 * when it ends, is destroyed or drops its server objects. Input metadata built from the bound
 * values is cached in argMeta and reused while new values fit its kinds and lengths. A freed
 * statement is prepared again from the saved SQL on the next run.
 */
#include "data/fb/FbQuery.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbQueryImpl.h"
#include "data/fb/FbTransaction.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstring>

using Firebird::IMessageMetadata;
using Firebird::ThrowStatusWrapper;

using namespace fbquery;

// The registration is undone in the destructor, unless transactionDestroyed has already cut the
// link.
FbQuery::FbQuery(FbTransaction& tr) : m_tr(&tr), d(std::make_unique<Impl>()) {
    tr.m_queries.push_back(this);
}

FbQuery::~FbQuery() {
    if (d->client) d->freeStatement();
    // m_tr is null once transactionDestroyed ran, and then the transaction's list is gone and must
    // not be touched.
    if (m_tr) std::erase(m_tr->m_queries, this);
}

FbTransaction& FbQuery::transaction() const {
    if (!m_tr) throw FbError(QStringLiteral("Запит більше не пов'язаний з транзакцією"));
    return *m_tr;
}

// Frees the statement but keeps the SQL and the bindings. connectionClosed is set when a cursor
// was open, so a later next() throws instead of quietly reporting the end of the rows.
void FbQuery::releaseServerObjects() {
    if (d->client) {
        d->connectionClosed = d->connectionClosed || d->rs != nullptr;
        d->freeStatement();
    }
}

// A cursor cannot outlive its transaction, and neither can the cached blobs. The prepared
// statement itself stays.
void FbQuery::transactionEnded() {
    if (d->rs) {
        d->closeCursor();
        d->hasRow = false;
    }
    d->blobCache.clear();
}

// From here on transaction() throws, so any further run of this query fails with that message.
void FbQuery::transactionDestroyed() {
    releaseServerObjects();
    m_tr = nullptr;
}

// Frees any earlier statement and clears every per-statement list before the new prepare, so
// nothing from the old SQL survives.
void FbQuery::prepare(const QString& sql) {
    FbTransaction& tr = transaction();
    FbDatabase& db = tr.database();
    Firebird::IAttachment* att = db.requireAttachment();
    if (d->client) d->freeStatement();
    d->client = db.clientPtr();
    d->connectionClosed = false;
    d->sql = sql;
    d->params.clear();
    d->paramIsBlob.clear();
    d->columns.clear();
    d->byAlias.clear();
    d->paramTypes.clear();
    d->paramSubTypes.clear();
    Firebird::ITransaction* tra = tr.requireHandle();
    const QByteArray text = sql.toUtf8();
    fbcall::run(*d->client, [&](ThrowStatusWrapper* st) {
        d->stmt =
            att->prepare(st, tra, 0, text.constData(), 1, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        d->hasCursor = d->stmt->getFlags(st) & Firebird::IStatement::FLAG_HAS_CURSOR;
        d->inMeta = d->stmt->getInputMetadata(st);
        d->paramCount = d->inMeta->getCount(st);
        for (unsigned i = 0; i < d->paramCount; ++i) {
            // Clearing the low bit drops Firebird's nullable marker, so the type codes compare
            // directly: 497 (nullable SQL_LONG) becomes 496.
            d->paramTypes.push_back(d->inMeta->getType(st, i) & ~1u);
            d->paramSubTypes.push_back(d->inMeta->getSubType(st, i));
        }
        d->outMeta = d->stmt->getOutputMetadata(st);
        const unsigned n = d->outMeta->getCount(st);
        for (unsigned i = 0; i < n; ++i) {
            Column c;
            c.alias = QString::fromUtf8(d->outMeta->getAlias(st, i));
            c.type = d->outMeta->getType(st, i) & ~1u;
            c.offset = d->outMeta->getOffset(st, i);
            c.nullOffset = d->outMeta->getNullOffset(st, i);
            c.length = d->outMeta->getLength(st, i);
            c.scale = d->outMeta->getScale(st, i);
            c.charset = d->outMeta->getCharSet(st, i);
            // Only the first column with a given alias is indexed, so duplicate aliases resolve to
            // the leftmost column.
            if (!d->byAlias.contains(c.alias)) d->byAlias.insert(c.alias, int(d->columns.size()));
            d->columns.push_back(c);
        }
        // One zeroed buffer of the full output message length; each fetch or execute overwrites it
        // in place.
        d->outBuf.assign(d->outMeta->getMessageLength(st), 0);
    });
    // Every parameter starts as an invalid QVariant, which classify sends as NULL until it is
    // bound.
    d->params.resize(d->paramCount);
    d->paramIsBlob.assign(d->paramCount, false);
}

// Rebinding also clears the blob flag, so a plain bind after bindBlob sends the value the ordinary
// way.
void FbQuery::bind(int index, const QVariant& value) {
    if (index < 0 || unsigned(index) >= d->paramCount)
        throw FbError(
            QStringLiteral("Параметр %1 відсутній у запиті (параметрів: %2)").arg(index).arg(d->paramCount));
    d->params[index] = value;
    d->paramIsBlob[index] = false;
}

void FbQuery::bindNull(int index) {
    bind(index, QVariant());
}

// bind checks the index first, so the flag is only set on a valid slot.
void FbQuery::bindBlob(int index, const QByteArray& bytes) {
    bind(index, bytes);
    d->paramIsBlob[index] = true;
}

// Keeps the parameter count and sets every value back to NULL.
void FbQuery::clearBindings() {
    std::fill(d->params.begin(), d->params.end(), QVariant());
    std::fill(d->paramIsBlob.begin(), d->paramIsBlob.end(), false);
}

namespace {
// How one bound value travels to the server.
enum class InKind { Null, Long, Int64, Double, Text, Bytes, Blob, Timestamp };

struct InValue {
    InKind kind = InKind::Null;
    QByteArray bytes;
};

// Picks the wire form from the QVariant's type and the target column. A 100-byte QByteArray for a
// BLOB of subtype 0 goes inline as Bytes. The same bytes for a text blob, or forced by bindBlob,
// go as a Blob object. Anything longer than kMaxVarying always goes as a Blob.
InValue classify(const QVariant& v, unsigned targetType, int targetSubType, bool forceBlob) {
    InValue r;
    if (!v.isValid() || v.isNull()) return r;
    const bool blobTarget = targetType == SQL_BLOB;
    // Bytes for a binary blob travel inside the message, and the server
    // makes the blob: no blob object to create, fill and close by calls of
    // their own (round trips over the network). Text blobs keep the blob
    // path: the server would transliterate an inline value.
    const bool inlineBlob = blobTarget && targetSubType == 0 && !forceBlob;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool:
        // Everything that fits a signed 32-bit value goes as SQL_LONG. UInt falls to Int64 below
        // because it can exceed that range.
        r.kind = InKind::Long;
        return r;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        r.kind = InKind::Int64;
        return r;
    case QMetaType::Double:
    case QMetaType::Float:
        r.kind = InKind::Double;
        return r;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        r.kind = InKind::Timestamp;
        return r;
    case QMetaType::QByteArray:
        r.bytes = v.toByteArray();
        if (inlineBlob)
            r.kind = r.bytes.size() > kMaxVarying ? InKind::Blob : InKind::Bytes;
        else
            r.kind = (forceBlob || blobTarget || r.bytes.size() > kMaxVarying) ? InKind::Blob : InKind::Bytes;
        return r;
    // Any other type, QString included, is sent as its toString() text in UTF-8.
    default:
        r.bytes = v.toString().toUtf8();
        r.kind = (blobTarget || r.bytes.size() > kMaxVarying) ? InKind::Blob : InKind::Text;
        return r;
    }
}

// Date and time are taken as they stand in dt, with no time-zone conversion. Firebird counts time
// in 1/10000 s, so 12:00:00.250 gives a fraction of 250 × 10 = 2500.
ISC_TIMESTAMP encodeTimestamp(Firebird::IUtil* util, const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    ISC_TIMESTAMP ts;
    ts.timestamp_date = util->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
    ts.timestamp_time = util->encodeTime(unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()),
                                         unsigned(t.msec()) * 10);
    return ts;
}

} // namespace

// Returns the metadata (the caller releases it) or null without parameters.
IMessageMetadata* FbQuery::buildInput(Firebird::IAttachment* att, Firebird::ITransaction* tra,
                                      std::vector<unsigned char>& buf) {
    // Without parameters there is no input message, and callers pass null metadata and a null
    // buffer.
    if (d->paramCount == 0) return nullptr;
    FbClient& c = *d->client;
    Firebird::IUtil* util = c.util();
    std::vector<InValue> values;
    for (unsigned i = 0; i < d->paramCount; ++i)
        values.push_back(classify(d->params[i], d->paramTypes[i], d->paramSubTypes[i], d->paramIsBlob[i]));

    // The cached metadata fits when every non-null value has its slot's kind and no text or bytes
    // exceed the slot's length. For example, a 12-byte Text slot takes 8 bytes as is, while 20
    // bytes force a rebuild.
    bool fits = d->argMeta != nullptr && d->argKinds.size() == d->paramCount;
    for (unsigned i = 0; fits && i < d->paramCount; ++i) {
        const InValue& v = values[i];
        if (v.kind == InKind::Null) continue; // a NULL goes into any slot
        fits = int(v.kind) == d->argKinds[i] && ((v.kind != InKind::Text && v.kind != InKind::Bytes) ||
                                                 unsigned(v.bytes.size()) <= d->argLengths[i]);
    }

    return fbcall::run(c, [&](ThrowStatusWrapper* st) {
        if (!fits) {
            // A rebuild types every slot after the current values and records the kinds and
            // lengths used for the next fit check.
            std::vector<int> kinds(d->paramCount);
            std::vector<unsigned> lengths(d->paramCount, 0);
            Firebird::IMetadataBuilder* mb = c.master()->getMetadataBuilder(st, d->paramCount);
            struct Release {
                Firebird::IMetadataBuilder* b;
                ~Release() { b->release(); }
            } rel{mb};
            for (unsigned i = 0; i < d->paramCount; ++i) {
                const InValue& v = values[i];
                switch (v.kind) {
                // A NULL slot is typed SQL_LONG and recorded as Null, so a later non-null value in
                // that slot rebuilds the metadata.
                case InKind::Null: // any type takes a NULL
                case InKind::Long:
                    mb->setType(st, i, SQL_LONG);
                    break;
                case InKind::Int64:
                    mb->setType(st, i, SQL_INT64);
                    break;
                case InKind::Double:
                    mb->setType(st, i, SQL_DOUBLE);
                    break;
                case InKind::Timestamp:
                    mb->setType(st, i, SQL_TIMESTAMP);
                    break;
                case InKind::Text:
                case InKind::Bytes: {
                    // Room for the longest value this slot has had, so that
                    // values of varying length keep fitting.
                    unsigned length = unsigned(std::max<qsizetype>(1, v.bytes.size()));
                    // Lengths only grow while the kind stays. A slot at 20 bytes that gets 25 is
                    // rebuilt at 25, and later 8-byte values then fit without a rebuild.
                    if (d->argKinds.size() == d->paramCount && d->argKinds[i] == int(v.kind))
                        length = std::max(length, d->argLengths[i]);
                    lengths[i] = length;
                    mb->setType(st, i, SQL_VARYING);
                    mb->setLength(st, i, length);
                    // Character set 0 for Bytes, so the server passes them on untransliterated.
                    mb->setCharSet(st, i, v.kind == InKind::Text ? kUtf8 : 0);
                    break;
                }
                case InKind::Blob:
                    mb->setType(st, i, SQL_BLOB);
                    break;
                }
                kinds[i] = int(v.kind);
            }
            // The old metadata is released only after the new one exists, so a failing builder
            // leaves the cache as it was.
            IMessageMetadata* built = mb->getMetadata(st);
            releaseMeta(d->argMeta);
            d->argMeta = built;
            d->argKinds = std::move(kinds);
            d->argLengths = std::move(lengths);
        }
        IMessageMetadata* meta = d->argMeta;
        // One reference stays in argMeta and one goes to the caller; the catch below gives the
        // caller's back on failure.
        meta->addRef(); // the caller releases its reference
        try {
            buf.assign(meta->getMessageLength(st), 0);
            for (unsigned i = 0; i < d->paramCount; ++i) {
                const InValue& v = values[i];
                unsigned char* p = buf.data() + meta->getOffset(st, i);
                short* nullFlag = reinterpret_cast<short*>(buf.data() + meta->getNullOffset(st, i));
                *nullFlag = v.kind == InKind::Null ? -1 : 0;
                // The value is read again from params because classify kept only the bytes for
                // text, binary data and blobs.
                const QVariant& q = d->params[i];
                switch (v.kind) {
                case InKind::Null:
                    break;
                case InKind::Long: {
                    const qint32 x = q.toInt();
                    std::memcpy(p, &x, sizeof x);
                    break;
                }
                case InKind::Int64: {
                    const qint64 x = q.toLongLong();
                    std::memcpy(p, &x, sizeof x);
                    break;
                }
                case InKind::Double: {
                    const double x = q.toDouble();
                    std::memcpy(p, &x, sizeof x);
                    break;
                }
                case InKind::Timestamp: {
                    const QDateTime dt =
                        q.metaType().id() == QMetaType::QDate ? q.toDate().startOfDay() : q.toDateTime();
                    const ISC_TIMESTAMP ts = encodeTimestamp(util, dt);
                    std::memcpy(p, &ts, sizeof ts);
                    break;
                }
                case InKind::Text:
                case InKind::Bytes: {
                    // The length fits an unsigned short: Text and Bytes are only chosen when the
                    // size is at most kMaxVarying.
                    const unsigned short len = static_cast<unsigned short>(v.bytes.size());
                    std::memcpy(p, &len, sizeof len);
                    std::memcpy(p + sizeof len, v.bytes.constData(), len);
                    break;
                }
                case InKind::Blob: {
                    ISC_QUAD id;
                    // The blob is written in pieces of kBlobSegment bytes: a value of 2.5 segments
                    // takes three putSegment calls, the last one half a segment long.
                    Firebird::IBlob* blob = att->createBlob(st, tra, &id, 0, nullptr);
                    try {
                        for (qsizetype pos = 0; pos < v.bytes.size(); pos += kBlobSegment) {
                            const unsigned n =
                                unsigned(std::min<qsizetype>(kBlobSegment, v.bytes.size() - pos));
                            blob->putSegment(st, n, v.bytes.constData() + pos);
                        }
                        blob->close(st);
                    } catch (...) {
                        blob->release();
                        throw;
                    }
                    // Only the blob's id travels in the message.
                    std::memcpy(p, &id, sizeof id);
                    break;
                }
                }
            }
        } catch (...) {
            meta->release();
            throw;
        }
        return meta;
    });
}

namespace {
// Releases the reference that buildInput hands out, on every way out of the run methods.
struct MetaHolder {
    IMessageMetadata* m = nullptr;
    ~MetaHolder() {
        if (m) m->release();
    }
};
} // namespace

// Prepares the saved SQL again after the statement was freed. prepare clears the bindings, so they
// are saved first and restored only when the parameter count is still the same.
void FbQuery::ensurePrepared() {
    if (d->stmt) return;
    if (d->sql.isEmpty()) throw FbError(QStringLiteral("Запит не підготовлений"));
    const auto params = d->params;
    const auto blobs = d->paramIsBlob;
    prepare(d->sql);
    if (params.size() == d->params.size()) {
        d->params = params;
        d->paramIsBlob = blobs;
    }
}

// Common start of every run: with rows set the statement must return a cursor. Any open cursor,
// current row and cached blobs are dropped before the input message is built.
Firebird::ITransaction* FbQuery::beginRun(std::vector<unsigned char>& inBuf,
                                          Firebird::IMessageMetadata*& inMeta, bool rows) {
    FbTransaction& tr = transaction();
    ensurePrepared();
    if (rows && !d->hasCursor) throw FbError(QStringLiteral("Запит не повертає набору рядків"));
    d->closeCursor();
    d->hasRow = false;
    d->blobCache.clear();
    Firebird::IAttachment* att = tr.database().requireAttachment();
    Firebird::ITransaction* tra = tr.requireHandle();
    inMeta = buildInput(att, tra, inBuf);
    return tra;
}

// A statement with a cursor is opened and its first row fetched, returning 1 or 0. Any other
// statement runs once, any output row (e.g. INSERT … RETURNING) lands in outBuf, and the affected
// record count is returned.
int FbQuery::execute() {
    // Checks the transaction link first, so a detached query fails with that message and is not
    // prepared.
    transaction();
    ensurePrepared();
    if (d->hasCursor) {
        open();
        return next() ? 1 : 0;
    }
    std::vector<unsigned char> inBuf;
    MetaHolder in;
    Firebird::ITransaction* tra = beginRun(inBuf, in.m, false);
    const bool returnsRow = !d->columns.empty();
    return fbcall::run(*d->client, [&](ThrowStatusWrapper* st) {
        d->stmt->execute(st, tra, in.m, in.m ? inBuf.data() : nullptr, returnsRow ? d->outMeta : nullptr,
                         returnsRow ? d->outBuf.data() : nullptr);
        d->hasRow = returnsRow;
        return int(d->stmt->getAffectedRecords(st));
    });
}

// Runs a row-returning statement once and takes its first row straight into outBuf, without
// keeping a cursor.
bool FbQuery::fetchSingle() {
    std::vector<unsigned char> inBuf;
    MetaHolder in;
    Firebird::ITransaction* tra = beginRun(inBuf, in.m, true);
    try {
        fbcall::run(*d->client, [&](ThrowStatusWrapper* st) {
            d->stmt->execute(st, tra, in.m, in.m ? inBuf.data() : nullptr, d->outMeta, d->outBuf.data());
        });
    } catch (const FbError& e) {
        // No row is reported as the end of the stream, not as a result.
        constexpr long isc_stream_eof = 335544374L;
        if (e.iscCode() == isc_stream_eof) return false;
        throw;
    }
    d->hasRow = true;
    return true;
}

// The cursor stays in d->rs, and next() reads its rows one at a time.
void FbQuery::open() {
    std::vector<unsigned char> inBuf;
    MetaHolder in;
    Firebird::ITransaction* tra = beginRun(inBuf, in.m, true);
    d->rs = fbcall::run(*d->client, [&](ThrowStatusWrapper* st) {
        return d->stmt->openCursor(st, tra, in.m, in.m ? inBuf.data() : nullptr, d->outMeta, 0);
    });
}

// The blob cache is cleared before every fetch attempt.
bool FbQuery::next() {
    d->blobCache.clear();
    if (d->connectionClosed) throw FbError(QStringLiteral("З'єднання з базою даних закрито"));
    if (!d->rs) {
        d->hasRow = false;
        return false;
    }
    const int r = fbcall::run(*d->client,
                              [&](ThrowStatusWrapper* st) { return d->rs->fetchNext(st, d->outBuf.data()); });
    d->hasRow = r == Firebird::IStatus::RESULT_OK;
    // At the end of the rows the cursor is closed at once, so isOpen() turns false.
    if (!d->hasRow) d->closeCursor();
    return d->hasRow;
}

// Also clears connectionClosed, so after close() a call to next() returns false instead of
// throwing.
void FbQuery::close() {
    d->connectionClosed = false;
    d->closeCursor();
    d->hasRow = false;
    d->blobCache.clear();
}

bool FbQuery::isOpen() const {
    return d->rs != nullptr;
}

// Binds the values by position; more values than parameters make bind throw before anything runs.
int FbQuery::exec(const QString& sql, const QVariantList& params) {
    prepare(sql);
    for (int i = 0; i < params.size(); ++i)
        bind(i, params[i]);
    return execute();
}
