#pragma once
// Lines that code under test records from any thread ("started 0 0x8000000", "rsm 84"), in the
// order they happened, and waits for them. Behind a std::mutex, so that tests read the same
// under the thread sanitizer.

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

class EventLog {
public:
    void add(const QString& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.append(line);
        }
        m_cv.notify_all();
    }
    // Waits until `line` has been recorded `count` times.
    bool waitFor(const QString& line, int count = 1, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.count(line) >= count; });
    }
    bool waitForSize(int size, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.size() >= size; });
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    int count(const QString& line) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.count(line);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QStringList m_lines;
};
