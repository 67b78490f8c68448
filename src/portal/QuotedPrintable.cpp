#include "portal/QuotedPrintable.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool isLiteral(unsigned char c) {
    return (c >= 33 && c <= 60) || (c >= 62 && c <= 126);
}
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The token of every byte in the middle of a line: the byte itself (blanks
// included) or "=XX"; a blank that ends a line is escaped by encodeLine.
// A token is one word, stored with one four-byte write: in memory its
// characters come first (the fourth byte is scratch, overwritten by what
// follows), and its count of characters is the byte stored last.
constexpr quint32 tokenWord(char a, char b, char c, quint32 size) {
    const quint32 b0 = quint8(a), b1 = quint8(b), b2 = quint8(c);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return b0 | b1 << 8 | b2 << 16 | size << 24;
#else
    return b0 << 24 | b1 << 16 | b2 << 8 | size;
#endif
}
constexpr qsizetype tokenSize(quint32 w) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return w >> 24;
#else
    return w & 0xFF;
#endif
}
constexpr quint32 escapedToken(unsigned char b) {
    return tokenWord('=', kHex[b >> 4], kHex[b & 0x0F], 3);
}
struct TokenTable {
    quint32 w[256];
    constexpr TokenTable() : w() {
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            w[c] = isLiteral(b) || isBlank(static_cast<char>(b)) ? tokenWord(static_cast<char>(b), 0, 0, 1)
                                                                 : escapedToken(b);
        }
    }
};
constexpr TokenTable kTokens;

#if defined(__SSE2__)
// Whether 16 bytes all stand for themselves in the middle of a line: 32 to
// 126 but "=", or a tab.
bool plainSixteen(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: bytes from 0x80 up are negative and fail the first.
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(31)), _mm_cmplt_epi8(v, _mm_set1_epi8(127)));
    const __m128i plain = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')), printable),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    return _mm_movemask_epi8(plain) == 0xFFFF;
}
#endif

// One hard line (no CR LF inside), wrapped with soft breaks; written at
// `out`, returns the end. Every byte becomes one token of one or three
// characters; a token never straddles a soft break. `out` has room for three
// characters more than it is advanced by (a token is written as four bytes).
char* encodeLine(const char* line, qsizetype size, char* out) {
    if (size == 0) return out;
    // Every token but the last must leave room for the soft break ("=").
    constexpr qsizetype limit = QuotedPrintable::kMaxLineLength - 1;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    const auto* last = p + size - 1;
    // The line's length so far, counted down from the room left: a token
    // that does not fit starts a new line after a soft break.
    qsizetype room = limit;
    while (p < last) {
#if defined(__SSE2__)
        // Sixteen bytes that all stand for themselves are copied at once.
        if (room >= 16 && last - p >= 16 && plainSixteen(p)) {
            std::memcpy(out, p, 16);
            out += 16;
            p += 16;
            room -= 16;
            continue;
        }
#endif
        // A stretch where no break can fall (three characters a byte at
        // most) goes without a check per token.
        const qsizetype safe = std::min<qsizetype>(room / 3, last - p);
        if (safe > 0) {
            const auto* end = p + safe;
            char* const from = out;
            for (; p < end; ++p) {
                const quint32 w = kTokens.w[*p];
                std::memcpy(out, &w, 4);
                out += tokenSize(w);
            }
            room -= out - from;
            continue;
        }
        const quint32 w = kTokens.w[*p];
        if (tokenSize(w) > room) {
            std::memcpy(out, "=\r\n", 3);
            out += 3;
            room = limit;
        }
        std::memcpy(out, &w, 4);
        out += tokenSize(w);
        room -= tokenSize(w);
        ++p;
    }
    // The last token may use the 76th column; a blank there is escaped.
    const unsigned char c = *last;
    const quint32 w = isBlank(static_cast<char>(c)) ? escapedToken(c) : kTokens.w[c];
    if (tokenSize(w) > room + 1) {
        std::memcpy(out, "=\r\n", 3);
        out += 3;
    }
    std::memcpy(out, &w, 4);
    out += tokenSize(w);
    return out;
}
// The first CR LF at or after `from`, or -1; a search for the CR alone
// costs far less per line than a general substring search.
qsizetype findCrLf(const char* data, qsizetype size, qsizetype from) {
    while (from < size) {
        const auto* cr = static_cast<const char*>(std::memchr(data + from, '\r', size_t(size - from)));
        if (!cr) return -1;
        const qsizetype at = cr - data;
        if (at + 1 < size && data[at + 1] == '\n') return at;
        from = at + 1;
    }
    return -1;
}
} // namespace

qsizetype QuotedPrintable::maxEncodedSize(qsizetype size) {
    // At most three characters per byte, and a soft break (three more) per
    // 25 escaped bytes at the least; three to spare for encodeLine.
    return 3 * size + 3 * (size / 25 + 1);
}

void QuotedPrintable::appendEncoded(QByteArray& out, const QByteArray& data) {
    const qsizetype n = data.size();
    const qsizetype before = out.size();
    out.resize(before + maxEncodedSize(n));
    const char* in = data.constData();
    char* begin = out.data() + before;
    char* p = begin;
    qsizetype start = 0;
    while (start < n) {
        const qsizetype crlf = findCrLf(in, n, start);
        if (crlf < 0) {
            p = encodeLine(in + start, n - start, p);
            break;
        }
        p = encodeLine(in + start, crlf - start, p);
        *p++ = '\r';
        *p++ = '\n';
        start = crlf + 2;
    }
    out.truncate(before + (p - begin));
}

QByteArray QuotedPrintable::encode(const QByteArray& data) {
    QByteArray out;
    appendEncoded(out, data);
    return out;
}

QByteArray QuotedPrintable::decode(const QByteArray& encoded) {
    QByteArray out;
    out.reserve(encoded.size());
    qsizetype start = 0;
    while (start < encoded.size()) {
        qsizetype end = encoded.indexOf('\n', start);
        QByteArray terminator;
        qsizetype next;
        if (end < 0) {
            end = encoded.size();
            next = end;
        } else {
            next = end + 1;
            if (end > start && encoded.at(end - 1) == '\r') {
                --end;
                terminator = "\r\n";
            } else {
                terminator = "\n";
            }
        }
        qsizetype stop = end;
        while (stop > start && isBlank(encoded.at(stop - 1)))
            --stop;
        bool soft = false;
        if (stop > start && encoded.at(stop - 1) == '=') {
            soft = true;
            --stop;
        }
        for (qsizetype i = start; i < stop; ++i) {
            const char c = encoded.at(i);
            if (c == '=' && i + 2 < stop) {
                const int hi = hexValue(encoded.at(i + 1));
                const int lo = hexValue(encoded.at(i + 2));
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += c;
        }
        if (!soft) out += terminator;
        start = next;
    }
    return out;
}
