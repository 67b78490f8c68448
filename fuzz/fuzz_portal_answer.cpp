// The portal answer reader on any answer: the first line is the
// Content-Type header value, the rest the body.
#include "FuzzCheck.h"
#include "portal/MimePartReader.h"
#include "portal/PortalAnswerReader.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Splits at the first newline: with text/plain, a newline and hi, the Content-Type is
    // text/plain and the body hi; without a newline the whole input is the Content-Type and the
    // body is empty.
    const qsizetype eol = input.indexOf('\n');
    const QByteArray contentType = eol < 0 ? input : input.left(eol);
    const QByteArray body = eol < 0 ? QByteArray() : input.mid(eol + 1);

    int logLines = 0;
    const PortalAnswer answer = PortalAnswerReader::readAttachments(
        contentType, body, [&logLines](const QString&, qsizetype) { ++logLines; });
    Q_UNUSED(answer);
    const QString text = PortalAnswerReader::readText(contentType, body);
    Q_UNUSED(text);

    // The part reader is also run directly, with the boundary parameter taken from the same
    // Content-Type.
    const QByteArray boundary = MimePartReader::parameter(contentType, "boundary");
    const MimePartReader::Result parts = MimePartReader::read(body, boundary);
    for (const MimePartReader::Part& part : parts.parts) {
        // A part's raw body is cut from the answer body, so it may never be longer than it.
        FUZZ_CHECK(part.body.size() <= body.size());
        const QByteArray decoded = part.decodedBody();
        Q_UNUSED(decoded);
        const QString partText = part.decodedText();
        Q_UNUSED(partText);
        part.isTextPart();
    }
    return 0;
}
