#pragma once

#include "portal/PortalAnswer.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Turns a portal answer (its Content-Type and body) into what the queue stores.
class PortalAnswerReader {
public:
    // A log line and the length of the whole text it begins: a long answer
    // is handed over as its beginning only (LogMask::forLog cuts it there).
    using LogLine = std::function<void(const QString& line, qsizetype fullLength)>;
    // How much of a text a log line is given.
    static constexpr qsizetype kLogHeadChars = 16 * 1024;

    // AccDocRequest / MessagesRequest: a plain answer is kept whole; a
    // multipart answer yields its attachment parts' bytes joined, its text
    // parts only go to the log.
    static PortalAnswer readAttachments(const QByteArray& contentType, const QByteArray& body,
                                        const LogLine& log);

    // SubmitMessage / ValidateMessage: the whole body as text in the charset
    // the Content-Type names (UTF-8 when none).
    static QString readText(const QByteArray& contentType, const QByteArray& body);

    // The text of a SOAP fault in an answer (SOAP 1.1 faultstring or SOAP
    // 1.2 Reason/Text, in the body or, for a multipart answer, in a text
    // part), blanks collapsed and cut to kFaultChars; empty when the answer
    // holds no fault.
    static constexpr qsizetype kFaultChars = 1000;
    static QString faultText(const QByteArray& contentType, const QByteArray& body);
};
