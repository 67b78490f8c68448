/*
 * Turns a portal answer into what the queue keeps and what the log shows. readAttachments and
 * faultText take the boundary from a multipart Content-Type and split the body with
 * MimePartReader. A non-multipart answer, or one without an opening delimiter first, is kept
 * whole. Text parts reach only the log callback through logHead, which decodes just the first
 * kLogHeadChars characters, while other parts are decoded and joined into the result. faultText
 * searches the text parts first and then the whole body.
 */
#include "portal/PortalAnswerReader.h"

#include "portal/MimePartReader.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// The fault text of one SOAP envelope within `text`; empty when none.
QString faultOf(const QString& text) {
    // Matches an Envelope start tag with any prefix, such as "<soap:Envelope>". Parsing starts
    // there, so MIME headers or delimiters before it are skipped.
    static const QRegularExpression envelope(QStringLiteral("<([A-Za-z_][\\w.-]*:)?Envelope[\\s>/]"));
    const QRegularExpressionMatch start = envelope.match(text);
    if (!start.hasMatch()) return {};
    QXmlStreamReader xml(text.mid(start.capturedStart()));
    bool inFault = false;
    bool inReason = false;
    // A malformed rest (a multipart delimiter after the envelope) just ends the reading.
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        // The end tag of Fault clears inFault, so a faultstring after the Fault element is not
        // taken.
        if (xml.isEndElement() && xml.name() == u"Fault") inFault = false;
        if (!xml.isStartElement()) continue;
        const QStringView name = xml.name();
        if (name == u"Fault") {
            inFault = true;
        } else if (inFault && name == u"faultstring") {
            // This is the SOAP 1.1 form. Text of nested elements is included, and simplified()
            // collapses runs of blanks.
            return xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        } else if (inFault && name == u"Reason") {
            inReason = true;
        } else if (inReason && name == u"Text") {
            // This is the SOAP 1.2 form, a Text inside Reason inside Fault.
            return xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        }
    }
    return {};
}

} // namespace

namespace {
// "<label><the beginning of the text>" and the length of the whole line.
void logHead(const PortalAnswerReader::LogLine& log, const QString& label, const QByteArray& bytes,
             const QByteArray& charset) {
    qsizetype fullChars = 0;
    const QString head =
        MimePartReader::decodeCharsetHead(bytes, charset, PortalAnswerReader::kLogHeadChars, fullChars);
    // The full length counts the label plus every decoded character, so the log learns the whole
    // size although it gets only the head.
    log(label + head, label.size() + fullChars);
}
} // namespace

PortalAnswer PortalAnswerReader::readAttachments(const QByteArray& contentType, const QByteArray& body,
                                                 const LogLine& log) {
    PortalAnswer answer;
    const QByteArray charset = MimePartReader::parameter(contentType, "charset");
    const QByteArray boundary = MimePartReader::mediaType(contentType).startsWith("multipart/")
                                    ? MimePartReader::parameter(contentType, "boundary")
                                    : QByteArray();
    // The boundary is empty when the media type is not multipart or has no boundary parameter.
    if (boundary.isEmpty()) {
        answer.result = body;
        logHead(log, QStringLiteral("Response: "), body, charset);
        return answer;
    }

    const MimePartReader::Result parts = MimePartReader::read(body, boundary);
    if (parts.start != MimePartReader::Start::Opening) {
        // Closing delimiter first, or no delimiter at all: nothing to split, keep the answer.
        answer.result = body;
        logHead(log, QStringLiteral("No Attachment: "), body, charset);
        return answer;
    }
    // Parts keep their order, and the attachment bodies are joined with no separator.
    // hasAttachment is set even when a decoded attachment is empty.
    for (const MimePartReader::Part& part : parts.parts) {
        if (part.isTextPart()) {
            logHead(log, QStringLiteral("Text Attachment: "), part.decodedBody(),
                    MimePartReader::parameter(part.header("Content-Type"), "charset"));
        } else {
            answer.result += part.decodedBody();
            answer.hasAttachment = true;
        }
    }
    return answer;
}

QString PortalAnswerReader::readText(const QByteArray& contentType, const QByteArray& body) {
    return MimePartReader::decodeCharset(body, MimePartReader::parameter(contentType, "charset"));
}

QString PortalAnswerReader::faultText(const QByteArray& contentType, const QByteArray& body) {
    QString fault;
    const QByteArray boundary = MimePartReader::mediaType(contentType).startsWith("multipart/")
                                    ? MimePartReader::parameter(contentType, "boundary")
                                    : QByteArray();
    if (!boundary.isEmpty()) {
        const MimePartReader::Result parts = MimePartReader::read(body, boundary);
        for (const MimePartReader::Part& part : parts.parts) {
            if (!part.isTextPart()) continue;
            // The first text part that holds a fault wins.
            fault = faultOf(part.decodedText());
            if (!fault.isEmpty()) break;
        }
    }
    // The whole body is the fallback, used for a plain answer or when no text part holds a fault.
    if (fault.isEmpty()) fault = faultOf(readText(contentType, body));
    // A 1500-character fault becomes its first 999 characters plus an ellipsis, 1000 in all.
    if (fault.size() > kFaultChars) fault = fault.left(kFaultChars - 1) + QChar(0x2026);
    return fault;
}
