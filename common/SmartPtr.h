#pragma once
// Reference-counted pointer with shared storage: copies share ownership, the last holder frees.
// A non-owning pointer (NonOwning) refers to memory that stays its owner's: nothing is counted or
// freed, and its holders must not outlive that memory.

#include <atomic>
#include <utility>

template <typename T>
class SmartPtr {
public:
    SmartPtr() = default;
    explicit SmartPtr(T* p) : m_p(p), m_count(p ? new std::atomic<long>(1) : nullptr) {}
    SmartPtr(const SmartPtr& o) : m_p(o.m_p), m_count(o.m_count) { retain(); }
    SmartPtr(SmartPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)), m_count(std::exchange(o.m_count, nullptr)) {}
    ~SmartPtr() { release(); }

    SmartPtr& operator=(SmartPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        std::swap(m_count, o.m_count);
        return *this;
    }

    static SmartPtr NonOwning(T* p)
    {
        SmartPtr s;
        s.m_p = p;
        return s;
    }

    void reset(T* p = nullptr) { *this = SmartPtr(p); }
    T* get() const { return m_p; }
    T* getImpl() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    bool isValid() const { return m_p != nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    long useCount() const { return m_count ? m_count->load() : 0; }
    bool isOwning() const { return m_count != nullptr; }
    bool operator==(const SmartPtr& o) const { return m_p == o.m_p; }
    bool operator!=(const SmartPtr& o) const { return m_p != o.m_p; }

private:
    void retain()
    {
        if (m_count)
            m_count->fetch_add(1, std::memory_order_relaxed);
    }
    void release()
    {
        if (m_count && m_count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete m_p;
            delete m_count;
        }
        m_p = nullptr;
        m_count = nullptr;
    }

    T* m_p = nullptr;
    std::atomic<long>* m_count = nullptr;
};
