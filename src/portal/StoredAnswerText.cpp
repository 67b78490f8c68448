#include "portal/ExchangeService.h"

#include "portal/MimePartReader.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>
#include <vector>

// The portal's answer as the row stores it, for the suite's programs that read it
// back: windows-1251 text with CR LF line ends.

namespace {
// windows-1251 of text the code page holds, without a converter per answer:
// ASCII as it is, the upper half from a table read once off the system's
// own converter. Text with a character the code page lacks goes through
// that converter whole, which decides what stands in for it.
class Cp1251Encoder {
public:
    static const Cp1251Encoder& instance() {
        static const Cp1251Encoder encoder;
        return encoder;
    }
    // Appends `text`; false (nothing appended) when a character is not in the table.
    bool append(QByteArray& out, QStringView text) const {
        const qsizetype before = out.size();
        out.resize(before + text.size());
        char* p = out.data() + before;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                *p++ = static_cast<char>(u);
                continue;
            }
            const auto it = std::lower_bound(m_upper.begin(), m_upper.end(), u,
                                             [](const Pair& a, char16_t v) { return a.unicode < v; });
            if (it == m_upper.end() || it->unicode != u) {
                out.truncate(before);
                return false;
            }
            *p++ = static_cast<char>(it->byte);
        }
        return true;
    }

private:
    struct Pair {
        char16_t unicode;
        unsigned char byte;
    };
    Cp1251Encoder() {
        QByteArray upper(128, Qt::Uninitialized);
        for (int i = 0; i < 128; ++i)
            upper[i] = static_cast<char>(0x80 + i);
        QStringDecoder decoder("windows-1251");
        const QString chars = decoder.isValid() ? decoder.decode(upper) : QString();
        // A byte the code page leaves undefined decodes to U+FFFD: not a
        // character to encode back.
        if (chars.size() == 128)
            for (int i = 0; i < 128; ++i)
                if (chars[i].unicode() >= 0x80 && chars[i] != QChar::ReplacementCharacter)
                    m_upper.push_back(Pair{chars[i].unicode(), static_cast<unsigned char>(0x80 + i)});
        std::sort(m_upper.begin(), m_upper.end(),
                  [](const Pair& a, const Pair& b) { return a.unicode < b.unicode; });
    }
    std::vector<Pair> m_upper;
};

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
        if (!Cp1251Encoder::instance().append(m_out, m_text)) {
            if (!m_encoder) m_encoder.emplace("windows-1251");
            m_out += m_encoder->encode(m_text);
        }
        m_text.clear();
    }
    // Made only for text the table cannot encode.
    std::optional<QStringEncoder> m_encoder;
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
    // Plain ASCII needs no decoder: its Latin-1 reading is the text.
    const bool ascii = MimePartReader::plainAscii(body, charset);
    const QByteArray name = charset.trimmed();
    // As MimePartReader::decodeCharset(): a named charset through its
    // decoder, else UTF-8 as QString::fromUtf8 reads it (a byte order mark kept).
    QStringDecoder decoder = ascii || name.isEmpty() ? QStringDecoder() : QStringDecoder(name.constData());
    if (!ascii && !decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    StoredTextWriter writer(body.size());
    constexpr qsizetype kPiece = 64 * 1024;
    for (qsizetype at = 0; at < body.size(); at += kPiece) {
        const QByteArrayView piece = QByteArrayView(body).sliced(at, qMin(kPiece, body.size() - at));
        writer.add(ascii ? QString::fromLatin1(piece) : QString(decoder.decode(piece)));
    }
    return writer.finish();
}
