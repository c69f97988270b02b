#pragma once
// The library's process-wide state: handles, the event thread, the journal and the backend.

#include "platform/zragent/Backend.h"
#include "platform/zragent/EventLoop.h"
#include "platform/zragent/Handles.h"
#include "platform/zragent/Journal.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zrv {

class Library {
public:
    Handles& handles() { return m_handles; }
    EventLoop& events() { return m_events; }
    Journal& journal() { return m_journal; }
    bool initialised() const { return m_initCount.load() > 0; }

    // A call through the backend, journaled.
    ZLV_INT32 call(Call& call);
    // ZlvZRVApi_Init and _Deinit: the first Init chooses the backend and the journal afresh.
    ZLV_INT32 init(Call& call);
    ZLV_INT32 deinit(Call& call);
    // ZlvZRVHandle_AddRef and _Free, journaled; no backend takes part.
    ZLV_INT32 addRef(Call& call);
    ZLV_INT32 release(Call& call);
    // The backend chosen by the first ZlvZRVApi_Init (the test interface's own calls).
    std::shared_ptr<Backend> backend();

private:
    void choose();

    std::mutex m_mutex;        // the backend pointer
    std::mutex m_initMutex;    // Init and Deinit
    std::shared_ptr<Backend> m_backend;
    std::atomic<int> m_initCount{0};
    Handles m_handles;
    Journal m_journal;
    EventLoop m_events;        // last: its thread ends before the rest goes
};

Library& library();

} // namespace zrv
