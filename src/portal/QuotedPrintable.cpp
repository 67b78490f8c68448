#include "portal/QuotedPrintable.h"

#include <QList>

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

bool isLiteral(unsigned char c) {
    return (c >= 33 && c <= 60) || (c >= 62 && c <= 126);
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray escaped(unsigned char c) {
    QByteArray out("=");
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One hard line (no CR LF inside) as encoded tokens, then wrapped.
void encodeLine(const QByteArray& line, QByteArray& out) {
    QList<QByteArray> tokens;
    tokens.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        const bool last = i == line.size() - 1;
        if (isLiteral(c) || (isBlank(static_cast<char>(c)) && !last))
            tokens.append(QByteArray(1, static_cast<char>(c)));
        else
            tokens.append(escaped(c));
    }
    qsizetype length = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArray& token = tokens.at(i);
        const bool last = i == tokens.size() - 1;
        // The last token may use the 76th column; others must leave room for the soft break.
        const qsizetype limit = last ? QuotedPrintable::kMaxLineLength : QuotedPrintable::kMaxLineLength - 1;
        if (length + token.size() > limit) {
            out += "=\r\n";
            length = 0;
        }
        out += token;
        length += token.size();
    }
}
} // namespace

QByteArray QuotedPrintable::encode(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 2);
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype crlf = data.indexOf("\r\n", start);
        if (crlf < 0) {
            encodeLine(data.mid(start), out);
            break;
        }
        encodeLine(data.mid(start, crlf - start), out);
        out += "\r\n";
        start = crlf + 2;
    }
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
