#pragma once

#include "dbupdate/ScriptSource.h"
#include "dbupdate/UpdatePackage.h"

// The entries of an update package (a ZIP archive read from memory).
class PackageScriptSource : public ScriptSource {
public:
    explicit PackageScriptSource(UpdatePackage package) : m_package(std::move(package)) {}
    QByteArray entry(const QString& name) const override { return m_package.entry(name); }
    const UpdatePackage& package() const { return m_package; }

private:
    UpdatePackage m_package;
};
