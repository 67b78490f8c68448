#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One news item of the online service.
struct TTarvoNews {
    int JID = 0;        // the news identifier
    QString JTitle;     // the title
    QDateTime JDate;    // date and time; invalid when the answer's value did not convert
    int JWar = 0;       // display rule (SHOWSTARTUP): 0 never, 1 once, 2 every time
};

// The news list: identifiers (as the answer wrote them) with their items,
// in the answer's order.
struct TarvoNewsEntry {
    QString id;
    TTarvoNews news;
};
using TarvoNewsItems = QList<TarvoNewsEntry>;

// The XML answers of the online service: the service directory and the
// news list, sent in windows-1251.
namespace OnlineXml {

// The text of an answer: decoded by the encoding its XML declaration names
// when that is known, else as windows-1251.
QString decodeAnswer(const QByteArray& body);

// An answer counts only when it carries an empty error element
// (<ERROR></ERROR>, <ERROR/> or <ERROR />, in any letter case).
bool isValidAnswer(const QString& text);

// The service directory: ROOT with SERVICE elements (attribute name), each
// with ACTION elements whose text is an address; one line name=address per
// ACTION. Element names compare without regard to case. Throws
// std::runtime_error on malformed XML.
QStringList parseServiceDirectory(const QString& xml);

// The news list: ROOT with NEWS elements of NEWSID, NEWSTITLE, SHOWSTARTUP
// and NEWSDATE. An item joins the list when its NEWSID is read; elements
// after it still fill the same item. Parsing stops at the first error
// (malformed XML, an identifier or display rule that is not a whole
// number); what was read until then is kept in `items`, and false is
// returned.
bool parseNewsList(const QString& xml, TarvoNewsItems& items);

// A date and time in the program's formats (dd/MM/yyyy with an optional
// time); invalid when it does not convert.
QDateTime parseNewsDate(const QString& text);

// The address of a service in the directory lines (names compare without
// regard to case, the first match counts); empty when missing.
QString serviceAddress(const QStringList& directory, const QString& name);
bool hasService(const QStringList& directory, const QString& name);

} // namespace OnlineXml
