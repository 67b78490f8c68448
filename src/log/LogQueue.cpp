#include "log/LogQueue.h"

bool LogQueue::pushBack(QStringList lines) {
    QMutexLocker lock(&m_mutex);
    if (qsizetype(m_items.size()) >= m_capacity) return false;
    m_items.push_back(std::move(lines));
    return true;
}

std::optional<QStringList> LogQueue::takeFront() {
    QMutexLocker lock(&m_mutex);
    if (m_items.empty()) return std::nullopt;
    QStringList front = std::move(m_items.front());
    m_items.pop_front();
    return front;
}

qsizetype LogQueue::size() const {
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_items.size());
}

void LogQueue::clear() {
    QMutexLocker lock(&m_mutex);
    m_items.clear();
}
