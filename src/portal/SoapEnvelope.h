#pragma once

#include "portal/PortalCredentials.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The SOAP 1.1 envelopes the portal expects, built as text. The portal's
// parser is picky about the exact layout, so the text is fixed line by line:
// CR LF after every line, three spaces before Header/Body, six before each
// body element, no XML declaration, no operation wrapper element, and the
// `ser` prefix declared although no element uses it.
class SoapEnvelope {
public:
    using Elements = QList<QPair<QString, QString>>;

    static QString build(const QString& serviceNamespace, const Elements& elements);

    static QString accDocRequest(const QString& serviceNamespace, const PortalCredentials& credentials,
                                 const QString& mrn);
    static QString messagesRequest(const QString& serviceNamespace, const PortalCredentials& credentials,
                                   const QString& inputValue, bool movements);
    // SubmitMessage and ValidateMessage share this body; the message goes as an attachment.
    static QString credentialsOnly(const QString& serviceNamespace, const PortalCredentials& credentials);

    // Element text: only &, < and > are replaced.
    static QString escapeText(const QString& value);

    // Content-Type of a request whose body is the envelope alone.
    static QByteArray singlePartContentType(const QString& rootContentId);
};
