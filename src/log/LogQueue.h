#pragma once

#include <QMutex>
#include <QStringList>
#include <deque>
#include <optional>

// Thread-safe queue of line lists waiting for the log file. Any thread may
// add at the back; only the writer takes from the front.
class LogQueue {
public:
    struct Item {
        QStringList lines;
        // The lines of an entry of our own: written as one entry (the stamp
        // before its first line, the others indented), whatever they hold.
        bool formed = false;
    };
    // Bounded so that a writer that cannot keep up never eats all memory.
    static constexpr qsizetype DefaultCapacity = 100000;

    explicit LogQueue(qsizetype capacity = DefaultCapacity) : m_capacity(capacity) {}

    // False when the queue is full: the entry is lost for the file.
    bool pushBack(QStringList lines, bool formed = false);
    std::optional<Item> takeFront();
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    void clear();

private:
    mutable QMutex m_mutex;
    std::deque<Item> m_items;
    qsizetype m_capacity;
};
