/*
 * Runs one thread that takes events from a map sorted by due time and hands each to its target's
 * callback. One mutex guards the queue and the flags, but is released during delivery so that a
 * callback can post again. m_wake tells the thread that the queue or m_stop changed; m_idle tells
 * waiters that a delivery ended or the queue ran empty.
 */
#include "platform/zragent/EventLoop.h"

#include "platform/zragent/Library.h"

namespace zrv {

EventLoop::~EventLoop()
{
    // Outlives the lock's scope, so the dropped targets and events are destroyed with the mutex
    // free.
    std::map<Key, Item> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        dropped.swap(m_pending);
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach();
}

void EventLoop::post(std::shared_ptr<Object> target, std::shared_ptr<Event> event, uint32_t delayMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        // The sequence number keeps keys unique: two events due at the same instant, numbered 7
        // and 8, both stay in the map and go out in posting order.
        m_pending.emplace(Key(due, m_sequence++), Item{std::move(target), std::move(event)});
        // Started by the first post, under the lock, so two concurrent posts cannot start two
        // threads.
        if (!m_thread.joinable())
            m_thread = std::thread(&EventLoop::run, this);
    }
    m_wake.notify_all();
}

bool EventLoop::waitIdle(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        return m_pending.empty();   // a callback cannot wait for itself
    // An empty queue is not enough, because run() removes an item before delivering it.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_pending.empty() && !m_delivering; });
}

void EventLoop::clear()
{
    std::map<Key, Item> dropped;
    std::unique_lock<std::mutex> lock(m_mutex);
    dropped.swap(m_pending);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_idle.wait(lock, [&] { return !m_delivering; });
    lock.unlock();
}

void EventLoop::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_pending.empty()) {
            m_idle.notify_all();
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        // A copy: wait_until reads the time again after waking, when clear() may have freed the entry.
        const auto due = first->first.first;
        if (due > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, due);
            continue;
        }
        Item item = std::move(first->second);
        // Removed before unlocking, since clear() may swap the map away during the delivery.
        m_pending.erase(first);
        m_delivering = true;
        lock.unlock();
        deliver(item);
        item = Item();   // the last references may go here, outside the lock
        lock.lock();
        m_delivering = false;
        m_idle.notify_all();
    }
}

// Called without the mutex. The target sees the event before its callback does; the event's handle
// starts with one reference, released at the end, so a callback that wants to keep it must add its
// own.
void EventLoop::deliver(const Item& item)
{
    auto* target = dynamic_cast<EventTarget*>(item.target.get());
    if (!target)
        return;
    target->delivered(*item.event);
    Library& lib = library();
    const ZRV_HANDLE hEvent = lib.handles().add(item.event);
    const bool called = target->slot.invoke(hEvent);
    lib.journal().event(*item.event, item.target->kind, called);
    lib.handles().release(hEvent);
}

} // namespace zrv
