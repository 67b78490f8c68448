#pragma once

#include "dbupdate/ScriptSource.h"

#include <QString>

// Entries are the files of one folder (no subfolders). A name matches its
// file exactly or, failing that, without regard to letter case, as entry
// names of a package do.
class FolderScriptSource : public ScriptSource {
public:
    explicit FolderScriptSource(const QString& folder);
    QByteArray entry(const QString& name) const override;
    QString folder() const { return m_folder; }

private:
    QString m_folder;
};
