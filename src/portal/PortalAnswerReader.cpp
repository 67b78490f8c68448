#include "portal/PortalAnswerReader.h"

#include "portal/MimePartReader.h"

PortalAnswer PortalAnswerReader::readAttachments(const QByteArray& contentType, const QByteArray& body,
                                                 const LogLine& log) {
    PortalAnswer answer;
    const QByteArray boundary = MimePartReader::mediaType(contentType).startsWith("multipart/")
                                    ? MimePartReader::parameter(contentType, "boundary")
                                    : QByteArray();
    if (boundary.isEmpty()) {
        answer.result = body;
        log(QStringLiteral("Response: ") + readText(contentType, body));
        return answer;
    }

    const MimePartReader::Result parts = MimePartReader::read(body, boundary);
    if (parts.start != MimePartReader::Start::Opening) {
        // Closing delimiter first, or no delimiter at all: nothing to split, keep the answer.
        answer.result = body;
        log(QStringLiteral("No Attachment: ") + readText(contentType, body));
        return answer;
    }
    for (const MimePartReader::Part& part : parts.parts) {
        if (part.isTextPart()) {
            log(QStringLiteral("Text Attachment: ") + part.decodedText());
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
