/*
 * Builds SOAP request envelopes as plain text. build writes the fixed opening lines, then one line
 * per element with its value escaped, then the closing tags. The request helpers only choose which
 * name-value pairs go in and in what order. Credentials always appear as TIN, UserID and Password
 * elements, in that order.
 */
#include "portal/SoapEnvelope.h"

#include "base/XmlText.h"

namespace {
const QString kCrLf = QStringLiteral("\r\n");
const QString kSoapEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// Element-text escaping plus the double quote, so the service namespace can sit inside a
// double-quoted attribute.
QString escapeAttribute(const QString& value) {
    QString out = SoapEnvelope::escapeText(value);
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return out;
}

SoapEnvelope::Elements credentialElements(const PortalCredentials& c) {
    return {{QStringLiteral("TIN"), c.TIN},
            {QStringLiteral("UserID"), c.UserID},
            {QStringLiteral("Password"), c.Password}};
}
} // namespace

QString SoapEnvelope::escapeText(const QString& value) { return XmlText::escaped(value); }

QString SoapEnvelope::build(const QString& serviceNamespace, const Elements& elements) {
    QString text = QStringLiteral("<soap:Envelope xmlns:soap=\"") + kSoapEnvelopeNs +
                   QStringLiteral("\" xmlns:ser=\"") + escapeAttribute(serviceNamespace) +
                   QStringLiteral("\">") + kCrLf;
    text += QStringLiteral("   <soap:Header/>") + kCrLf;
    text += QStringLiteral("   <soap:Body>") + kCrLf;
    // Elements are written in list order. Names go in as given and only values are escaped.
    for (const auto& [name, value] : elements)
        text += QStringLiteral("      <") + name + QLatin1Char('>') + escapeText(value) +
                QStringLiteral("</") + name + QLatin1Char('>') + kCrLf;
    text += QStringLiteral("   </soap:Body>") + kCrLf;
    text += QStringLiteral("</soap:Envelope>") + kCrLf;
    return text;
}

QString SoapEnvelope::accDocRequest(const QString& serviceNamespace, const PortalCredentials& credentials,
                                    const QString& mrn) {
    // MRN comes before the credentials here, while messagesRequest puts the credentials first.
    Elements elements{{QStringLiteral("MRN"), mrn}};
    elements += credentialElements(credentials);
    return build(serviceNamespace, elements);
}

QString SoapEnvelope::messagesRequest(const QString& serviceNamespace, const PortalCredentials& credentials,
                                      const QString& inputValue, bool movements) {
    Elements elements = credentialElements(credentials);
    // movements selects MOV; otherwise the request type is DCL.
    elements.append(
        qMakePair(QStringLiteral("ReqType"), movements ? QStringLiteral("MOV") : QStringLiteral("DCL")));
    elements.append(qMakePair(QStringLiteral("ReqMode"), QStringLiteral("ALL")));
    elements.append(qMakePair(QStringLiteral("InputValue"), inputValue));
    return build(serviceNamespace, elements);
}

QString SoapEnvelope::credentialsOnly(const QString& serviceNamespace, const PortalCredentials& credentials) {
    return build(serviceNamespace, credentialElements(credentials));
}

QByteArray SoapEnvelope::singlePartContentType(const QString& rootContentId) {
    // The root content id is appended as given, so any quoting or angle brackets come from the
    // caller.
    return "text/xml; charset=utf-8; type=\"text/xml\"; start=" + rootContentId.toUtf8();
}
