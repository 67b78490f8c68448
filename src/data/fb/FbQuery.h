#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class FbDatabase;
class FbTransaction;
namespace Firebird {
class IAttachment;
class ITransaction;
class IMessageMetadata;
} // namespace Firebird

// A prepared SQL statement (dialect 1) with bound input parameters and a
// forward-only cursor. Parameters are positional ("?") and typed by the
// value bound: int/qint64/double, QString (text), QByteArray (blob),
// QDateTime (timestamp) or null. Columns are read by their alias
// (upper-case), values of the current row only: rows are streamed.
//
//   FbQuery q(tr);
//   q.prepare("select MO_ID, MO_FILE from ZQC_IO_OUT where MO_OUT_STAT = ?");
//   q.bind(0, 0);
//   q.open();
//   while (q.next()) { int id = q.value("MO_ID").toInt(); QByteArray f = q.blob("MO_FILE"); }
class FbQuery {
public:
    explicit FbQuery(FbTransaction& tr);
    ~FbQuery();
    FbQuery(const FbQuery&) = delete;
    FbQuery& operator=(const FbQuery&) = delete;

    void prepare(const QString& sql);            // throws FbError; clears bindings
    void bind(int index, const QVariant& value); // QVariant() = NULL
    void bindNull(int index);
    void bindBlob(int index, const QByteArray& bytes);
    void clearBindings();

    // Runs a statement without a result set (or the single row of an
    // "execute procedure ... returning" / "insert ... returning"). Returns
    // the number of affected rows.
    int execute(); // throws FbError
    // Runs a select that yields at most one row without opening a cursor
    // (one call into the engine instead of open, fetch and close). Returns
    // whether a row came; its values are then read as after next().
    // More than one row is the server's "multiple rows in singleton select".
    bool fetchSingle(); // throws FbError
    // Opens the cursor; next() fetches rows until it returns false.
    void open();  // throws FbError
    bool next();  // throws FbError
    void close(); // closes the cursor (safe to call twice)
    bool isOpen() const;

    // Prepare + bind + execute in one call.
    int exec(const QString& sql, const QVariantList& params = {});

    // Current row. Unknown names throw FbError.
    int columnCount() const;
    QString columnName(int i) const;
    bool isNull(const QString& column) const;
    // Text columns as QString (CHAR keeps its padding), integers as int or
    // qint64, scaled numerics and floats as double, timestamps as QDateTime,
    // blobs as QByteArray (read in full), NULL as an invalid QVariant.
    QVariant value(const QString& column) const;
    QVariant value(int i) const;
    QString asString(const QString& column) const; // NULL -> ""
    int asInt(const QString& column) const;        // NULL or not numeric -> 0
    QByteArray blob(const QString& column) const;  // NULL -> empty

    // The transaction; FbError when it was destroyed before this query.
    FbTransaction& transaction() const;

private:
    friend class FbTransaction;
    // Releases the statement and cursor (the connection is closing).
    void releaseServerObjects();
    // Closes the cursor only (its transaction ended).
    void transactionEnded();
    void transactionDestroyed();
    int columnIndex(const QString& column) const;
    // Prepares again after the connection was closed and opened, keeping the values.
    void ensurePrepared();
    // What every run of the statement does first: prepares it when needed
    // (`rows`: it must yield rows), ends the current row, starts the
    // transaction when needed and builds the input values.
    Firebird::ITransaction* beginRun(std::vector<unsigned char>& inBuf, Firebird::IMessageMetadata*& inMeta,
                                     bool rows);
    // The input message of the bound values (blobs are created in `tra`).
    Firebird::IMessageMetadata* buildInput(Firebird::IAttachment* att, Firebird::ITransaction* tra,
                                           std::vector<unsigned char>& buf);
    struct Impl;
    FbTransaction* m_tr;
    std::unique_ptr<Impl> d;
};
