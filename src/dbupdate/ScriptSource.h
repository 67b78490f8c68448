#pragma once

#include <QByteArray>
#include <QString>

// Where the runner takes script-set files, SQL scripts and parameter files
// from: the entries of an update package (a ZIP archive) or of a folder.
class ScriptSource {
public:
    virtual ~ScriptSource() = default;
    // The bytes of the named entry; empty when it is missing or unreadable.
    virtual QByteArray entry(const QString& name) const = 0;

    // Text of an entry: UTF-8 (a byte-order mark is dropped) when the bytes
    // are valid UTF-8, otherwise windows-1251, the encoding older packages
    // were written in.
    static QString decodeText(const QByteArray& bytes);
};
