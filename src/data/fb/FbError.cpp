#include "data/fb/FbError.h"

FbError::FbError(QString text, long iscCode)
    : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_code(iscCode) {}
