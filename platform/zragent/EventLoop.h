#pragma once
// The library's own thread: it delivers events to the callbacks registered on their targets, in
// the order of their due times (then of posting).

#include "platform/zragent/Objects.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zrv {

class EventLoop {
public:
    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The target is an object that is also an EventTarget (a migration or a UDP plug-in).
    void post(std::shared_ptr<Object> target, std::shared_ptr<Event> event, uint32_t delayMs);
    // True once nothing is pending or being delivered.
    bool waitIdle(uint32_t timeoutMs);
    // Drops what is pending and waits for a delivery under way, unless called from it.
    void clear();

private:
    struct Item {
        std::shared_ptr<Object> target;
        std::shared_ptr<Event> event;
    };
    using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

    void run();
    void deliver(const Item& item);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<Key, Item> m_pending;
    uint64_t m_sequence = 0;
    bool m_delivering = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace zrv
