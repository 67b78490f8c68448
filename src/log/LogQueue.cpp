/*
 * A mutex-guarded deque of line lists: any thread pushes at the back until capacity is reached,
 * and the writer pops from the front.
 */
#include "log/LogQueue.h"

bool LogQueue::pushBack(QStringList lines, bool formed) {
    QMutexLocker lock(&m_mutex);
    // At capacity the item is dropped and the caller is told, never blocked.
    if (qsizetype(m_items.size()) >= m_capacity) return false;
    m_items.push_back(Item{std::move(lines), formed});
    return true;
}

std::optional<LogQueue::Item> LogQueue::takeFront() {
    QMutexLocker lock(&m_mutex);
    if (m_items.empty()) return std::nullopt;
    Item front = std::move(m_items.front());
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
