#include "portal/QuotedPrintable.h"

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

bool isLiteral(unsigned char c) {
    return (c >= 33 && c <= 60) || (c >= 62 && c <= 126);
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One hard line (no CR LF inside), wrapped with soft breaks; written at
// `out`, returns the end. Every byte becomes one token of one or three
// characters; a token never straddles a soft break.
char* encodeLine(const char* line, qsizetype size, char* out) {
    qsizetype length = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i == size - 1;
        const bool literal = isLiteral(c) || (isBlank(static_cast<char>(c)) && !last);
        const qsizetype tokenSize = literal ? 1 : 3;
        // The last token may use the 76th column; others must leave room for the soft break.
        const qsizetype limit = last ? QuotedPrintable::kMaxLineLength : QuotedPrintable::kMaxLineLength - 1;
        if (length + tokenSize > limit) {
            *out++ = '=';
            *out++ = '\r';
            *out++ = '\n';
            length = 0;
        }
        if (literal) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '=';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0x0F];
        }
        length += tokenSize;
    }
    return out;
}
} // namespace

void QuotedPrintable::appendEncoded(QByteArray& out, const QByteArray& data) {
    // At most three characters per byte, and a soft break (three more) per
    // 25 escaped bytes at the least.
    const qsizetype n = data.size();
    const qsizetype before = out.size();
    out.resize(before + 3 * n + 3 * (n / 25 + 1));
    const char* in = data.constData();
    char* begin = out.data() + before;
    char* p = begin;
    qsizetype start = 0;
    while (start < n) {
        const qsizetype crlf = data.indexOf("\r\n", start);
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
