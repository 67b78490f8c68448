#pragma once

// Internal helpers of the Firebird layer: a status wrapper per call and the
// translation of the client's exceptions into FbError. Not for use outside
// src/data/fb/.

#include "data/fb/FbClient.h"
#include "data/fb/FbError.h"

#include <firebird/Interface.h>
#include <utility>

namespace fbcall {

// The server's formatted message of a status vector (lines joined by "\n").
FbError errorFromStatus(FbClient& client, const Firebird::IStatus* status);

// A ThrowStatusWrapper that disposes its status when it goes out of scope.
class Status {
public:
    explicit Status(FbClient& client) : m_st(client.master()->getStatus()) {}
    ~Status() { m_st.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* get() { return &m_st; }

private:
    Firebird::ThrowStatusWrapper m_st;
};

// Runs f(status) and turns a Firebird exception into FbError.
template <class F>
auto run(FbClient& client, F&& f) -> decltype(f(std::declval<Firebird::ThrowStatusWrapper*>())) {
    Status st(client);
    try {
        return std::forward<F>(f)(st.get());
    } catch (const Firebird::FbException& e) {
        throw errorFromStatus(client, e.getStatus());
    }
}

// Reads a little-endian integer of `len` bytes (info buffers).
inline qint64 littleEndian(const unsigned char* p, unsigned len) {
    quint64 v = 0;
    for (unsigned i = 0; i < len && i < 8; ++i)
        v |= quint64(p[i]) << (8 * i);
    if (len > 0 && len < 8 && (p[len - 1] & 0x80)) // sign-extend
        v |= ~quint64(0) << (8 * len);
    return qint64(v);
}

} // namespace fbcall
