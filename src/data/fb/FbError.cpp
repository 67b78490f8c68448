/*
 * Builds the exception from the message, ISC code and OS error, and recognises the row-lock
 * conflict codes.
 */
#include "data/fb/FbError.h"

FbError::FbError(QString text, long iscCode, int osError)
    : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_code(iscCode), m_osError(osError) {}

bool FbError::isLockConflict() const {
    // isc_deadlock, isc_lock_conflict, isc_update_conflict, isc_lock_timeout
    return m_code == 335544336L || m_code == 335544345L || m_code == 335544451L || m_code == 335544510L;
}
