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

    // The chosen backend with the journal around it: what the exported functions call.
    std::shared_ptr<IZrAgentBackend> calls();
    // The chosen backend itself (the first call chooses it when no ZlvZRVApi_Init has). Both are
    // held by the caller for the call's duration: a later first Init may choose anew.
    std::shared_ptr<IZrAgentBackend> backend();

    // ZlvZRVApi_Init and _Deinit: the first Init chooses the backend and the journal afresh.
    ZLV_INT32 init(ZLV_UINT32 flags, ZLV_UINT32 reserved, void* pReserved);
    ZLV_INT32 deinit();
    // ZlvZRVHandle_AddRef and _Free, journaled; no backend takes part.
    ZLV_INT32 addRef(ZRV_HANDLE handle);
    ZLV_INT32 release(ZRV_HANDLE handle);

private:
    void choose();
    void use(std::shared_ptr<IZrAgentBackend> chosen);
    void useLocked(std::shared_ptr<IZrAgentBackend> chosen);
    void journal(const char* name, std::initializer_list<In> in, ZLV_INT32 rc);

    std::mutex m_mutex;        // the backend pointers
    std::mutex m_initMutex;    // Init and Deinit
    std::shared_ptr<IZrAgentBackend> m_backend;
    std::shared_ptr<IZrAgentBackend> m_calls;
    std::atomic<int> m_initCount{0};
    Handles m_handles;
    Journal m_journal;
    EventLoop m_events;        // last: its thread ends before the rest goes
};

Library& library();

} // namespace zrv
