#include "portal/ExchangeService.h"

#include <QStringDecoder>
#include <QStringEncoder>

// The portal's answer as the row stores it, for the suite's programs that read it
// back: windows-1251 text with CR LF line ends.

namespace {
// Text in, windows-1251 with CR LF line ends out, a piece at a time: every
// line break (CR LF, LF or CR) becomes CR LF, and the last line gets one
// too; a text that ends with a break has no further line.
class StoredTextWriter {
public:
    explicit StoredTextWriter(qsizetype expected) { m_out.reserve(expected + expected / 32 + 2); }
    void add(QStringView piece) {
        const QChar* chars = piece.data();
        const qsizetype size = piece.size();
        if (size > 0) m_any = true;
        qsizetype i = 0;
        if (m_afterCr && size > 0 && chars[0] == QLatin1Char('\n')) i = 1; // the LF of a CR LF
        m_afterCr = false;
        qsizetype start = i;
        // The text between breaks is copied whole.
        for (; i < size; ++i) {
            const QChar c = chars[i];
            if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
            m_text.append(chars + start, i - start);
            m_text += QLatin1String("\r\n");
            if (c == QLatin1Char('\r')) {
                if (i + 1 < size && chars[i + 1] == QLatin1Char('\n'))
                    ++i;
                else if (i + 1 == size)
                    m_afterCr = true; // its LF may open the next piece
            }
            start = i + 1;
            if (m_text.size() >= kPiece) flush();
        }
        if (start < size) m_text.append(chars + start, size - start);
        if (size > 0) m_endsWithBreak = start == size;
        if (m_text.size() >= kPiece && !m_text.back().isHighSurrogate()) flush();
    }
    QByteArray finish() {
        if (!m_any) return {};
        if (!m_endsWithBreak) m_text += QLatin1String("\r\n");
        flush();
        return std::move(m_out);
    }

private:
    static constexpr qsizetype kPiece = 64 * 1024;
    void flush() {
        m_out += m_encoder.encode(m_text);
        m_text.clear();
    }
    QStringEncoder m_encoder{"windows-1251"};
    QByteArray m_out;
    QString m_text;
    bool m_afterCr = false;
    bool m_endsWithBreak = false;
    bool m_any = false;
};
} // namespace

QByteArray ExchangeService::storedAnswerText(const QString& answer) {
    StoredTextWriter writer(answer.size());
    writer.add(answer);
    return writer.finish();
}

QByteArray ExchangeService::storedAnswerBytes(const QByteArray& body, const QByteArray& charset) {
    const QByteArray name = charset.trimmed();
    // As MimePartReader::decodeCharset(): a named charset through its
    // decoder, else UTF-8 as QString::fromUtf8 reads it (a byte order mark kept).
    QStringDecoder decoder = name.isEmpty() ? QStringDecoder() : QStringDecoder(name.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    StoredTextWriter writer(body.size());
    constexpr qsizetype kPiece = 64 * 1024;
    for (qsizetype at = 0; at < body.size(); at += kPiece)
        writer.add(QString(decoder.decode(QByteArrayView(body).sliced(at, qMin(kPiece, body.size() - at)))));
    return writer.finish();
}
