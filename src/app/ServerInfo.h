#pragma once

#include <QString>

class FbDatabase;
struct FbDatabaseInfo;

// The status-bar hint of the main window: the server's facts as HTML lines
// joined by "<br>". `databaseName` is the connection string the user gave.
QString serverInformationHtml(const FbDatabaseInfo& info, const QString& databaseName);
// The same read from an open database; facts that cannot be read are left out.
QString serverInformationHtml(FbDatabase& db);
