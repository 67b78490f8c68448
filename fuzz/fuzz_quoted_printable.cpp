// The quoted-printable decoder on any bytes, and encode/decode round trips.
#include "FuzzCheck.h"
#include "portal/QuotedPrintable.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    const QByteArray decoded = QuotedPrintable::decode(input);
    FUZZ_CHECK(decoded.size() <= input.size()); // decoding never grows the text

    // Every byte survives encoding; no encoded line is longer than allowed.
    const QByteArray encoded = QuotedPrintable::encode(input);
    FUZZ_CHECK(QuotedPrintable::decode(encoded) == input);
    for (const QByteArray& line : encoded.split('\n')) {
        const qsizetype length = line.endsWith('\r') ? line.size() - 1 : line.size();
        FUZZ_CHECK(length <= QuotedPrintable::kMaxLineLength);
    }
    return 0;
}
