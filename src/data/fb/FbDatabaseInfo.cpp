/*
 * Collects facts about an open database with one IAttachment::getInfo request and parses the reply
 * item by item. It then counts user attachments through the monitoring tables in a read-only
 * transaction of its own. read() needs a connected database and throws FbError otherwise.
 */
#include "data/fb/FbDatabaseInfo.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <vector>

namespace {
// count byte, then count x (length byte + text)
QStringList countedStrings(const unsigned char* p, unsigned len) {
    // With the bytes {2, 3,'a','b','c', 1,'x'} the result is ["abc", "x"]. A string whose length
    // runs past `len` ends the list.
    QStringList out;
    if (len == 0) return out;
    unsigned count = p[0];
    unsigned pos = 1;
    while (count-- > 0 && pos < len) {
        const unsigned n = p[pos++];
        if (pos + n > len) break;
        out << QString::fromUtf8(reinterpret_cast<const char*>(p + pos), int(n));
        pos += n;
    }
    return out;
}
} // namespace

FbDatabaseInfo FbDatabaseInfo::read(FbDatabase& db) {
    Firebird::IAttachment* att = db.requireAttachment();
    FbClient& c = db.client();
    static const unsigned char items[] = {
        isc_info_ods_version,      isc_info_ods_minor_version, isc_info_page_size,
        isc_info_num_buffers,      isc_info_db_sql_dialect,    isc_info_db_id,
        isc_info_firebird_version, isc_info_user_names,        isc_info_end};
    // 16 KB first; a truncated reply is asked again with 65000 bytes.
    std::vector<unsigned char> buf(16 * 1024);
    FbDatabaseInfo info;
    info.clientVersion = c.clientVersion();
    // The buffer length travels as 16 bits: two sizes, both below 64 KB.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fbcall::run(c, [&](Firebird::ThrowStatusWrapper* st) {
            att->getInfo(st, sizeof items, items, unsigned(buf.size()), buf.data());
        });
        // Cleared on each attempt because the reply is parsed afresh and user names are appended.
        info.userNames.clear();
        bool truncated = false;
        size_t pos = 0;
        while (pos < buf.size()) {
            // Each item is one tag byte, a two-byte little-endian length, then the value.
            const unsigned char item = buf[pos++];
            if (item == isc_info_end) break;
            if (item == isc_info_truncated) {
                truncated = true;
                break;
            }
            if (pos + 2 > buf.size()) break;
            // littleEndian() sign-extends, so a length of 0x8000 would come back negative; the
            // mask keeps it as 32768.
            const unsigned len = unsigned(fbcall::littleEndian(&buf[pos], 2) & 0xFFFF);
            pos += 2;
            // A value that runs past the buffer is treated like a truncated reply and triggers the
            // larger retry.
            if (pos + len > buf.size()) {
                truncated = true;
                break;
            }
            const unsigned char* v = &buf[pos];
            switch (item) {
            case isc_info_ods_version:
                info.odsMajor = int(fbcall::littleEndian(v, len));
                break;
            case isc_info_ods_minor_version:
                info.odsMinor = int(fbcall::littleEndian(v, len));
                break;
            case isc_info_page_size:
                info.pageSize = int(fbcall::littleEndian(v, len));
                break;
            case isc_info_num_buffers:
                info.pageBuffers = int(fbcall::littleEndian(v, len));
                break;
            case isc_info_db_sql_dialect:
                info.sqlDialect = int(fbcall::littleEndian(v, len));
                break;
            case isc_info_db_id: {
                const QStringList parts = countedStrings(v, len);
                if (!parts.isEmpty()) info.fileName = parts.at(0);
                if (parts.size() > 1) info.siteName = parts.at(1);
                break;
            }
            case isc_info_firebird_version: {
                const QStringList parts = countedStrings(v, len);
                if (!parts.isEmpty()) info.serverVersion = parts.at(0);
                break;
            }
            case isc_info_user_names:
                if (len > 0) {
                    // Each user name is its own item, holding a length byte and then the text. The
                    // length is clamped to the bytes the item holds.
                    const unsigned n = std::min<unsigned>(v[0], len - 1);
                    info.userNames << QString::fromUtf8(reinterpret_cast<const char*>(v + 1), int(n));
                }
                break;
            default:
                break;
            }
            pos += len;
        }
        // After the second attempt the loop ends anyway; values parsed from a still-truncated
        // reply are kept.
        if (!truncated) break;
        buf.assign(65000, 0);
    }
    try {
        info.attachmentCount = attachedUserCount(db);
    } catch (const FbError&) {
        // -1 tells callers that the count failed, so only the user-name list is available.
        info.attachmentCount = -1; // the user-name list stands in
    }
    return info;
}

int FbDatabaseInfo::attachedUserCount(FbDatabase& db) {
    db.requireAttachment();
    // A transaction of its own: the monitoring tables are a snapshot taken
    // once per transaction.
    FbTransaction tr(db, FbTransaction::ReadOnly);
    FbQuery q(tr);
    // MON$SYSTEM_FLAG = 0 leaves out the engine's own attachments. The count includes the
    // attachment making the query.
    q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"));
    const int n = q.asInt(QStringLiteral("N"));
    q.close();
    tr.commit();
    return n;
}
