#pragma once

#include <QString>

class FbDatabase;
struct FbDatabaseInfo;

// The database cache as shown to people: at least 1048576 bytes in
// megabytes with one decimal rounded up ("2.0M ("), else kilobytes rounded
// up ("512K ("), then the pages and " сторінок)".
QString cacheSizeText(const FbDatabaseInfo& info);

// The status-bar hint of the main window: the server's facts as HTML lines
// joined by "<br>". `databaseName` is the connection string the user gave.
QString serverInformationHtml(const FbDatabaseInfo& info, const QString& databaseName);
// The same read from an open database; facts that cannot be read are left out.
QString serverInformationHtml(FbDatabase& db);
