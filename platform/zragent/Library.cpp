/*
 * Holds the one Library object and decides which backend serves the calls. The first init() picks
 * backend and journal from the environment; backend() and calls() pick a backend themselves if
 * none is set yet. m_backend and m_calls are replaced together under m_mutex, so both are empty or
 * both belong to the same backend. Init, Deinit and the handle calls do not pass through the
 * wrapped backend and write their journal lines here.
 */
#include "platform/zragent/Library.h"

#include "platform/zragent/JournalBackend.h"

#include "common/Logger.h"

#include <cstdlib>

namespace zrv {

namespace {

std::string setting(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

} // namespace

Library& library()
{
    static Library instance;
    return instance;
}

void Library::use(std::shared_ptr<IZrAgentBackend> chosen)
{
    std::shared_ptr<IZrAgentBackend> journaled = std::make_shared<JournalBackend>(chosen, m_journal);
    // The old ones go outside the lock: a live backend waits for its sessions to end.
    std::lock_guard<std::mutex> lock(m_mutex);
    // After the swaps the old pointers sit in `chosen` and `journaled`. Both outlive `lock`, which
    // is declared last and so released first.
    m_backend.swap(chosen);
    m_calls.swap(journaled);
}

// The caller holds m_mutex. The wrapper is made first, as the move empties `chosen`.
void Library::useLocked(std::shared_ptr<IZrAgentBackend> chosen)
{
    m_calls = std::make_shared<JournalBackend>(chosen, m_journal);
    m_backend = std::move(chosen);
}

std::shared_ptr<IZrAgentBackend> Library::backend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_backend)
        useLocked(makeBackend(setting("ZLV_ZRAGENT_BACKEND")));
    return m_backend;
}

std::shared_ptr<IZrAgentBackend> Library::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_calls)
        useLocked(makeBackend(setting("ZLV_ZRAGENT_BACKEND")));
    return m_calls;
}

void Library::choose()
{
    use(makeBackend(setting("ZLV_ZRAGENT_BACKEND")));
    m_journal.open(setting("ZLV_ZRAGENT_JOURNAL"));
}

void Library::journal(const char* name, std::initializer_list<In> in, ZLV_INT32 rc)
{
    m_journal.call(CallRecord{name, in.begin(), in.size(), nullptr, 0}, rc);
}

ZLV_INT32 Library::init(ZLV_UINT32 flags, ZLV_UINT32 reserved, void* pReserved)
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (m_initCount.load() == 0)
        choose();
    const ZLV_INT32 rc = backend()->apiInit(flags, reserved, pReserved);
    // Only a successful Init counts. After a failed first one the count is still 0, so the next
    // Init chooses again.
    if (rc >= 0)
        ++m_initCount;
    journal("ZlvZRVApi_Init", {In::u32(flags), In::u32(reserved), In::ptr(pReserved)}, rc);
    return rc;
}

ZLV_INT32 Library::deinit()
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    // Stays the answer when no Init is outstanding; the backend is then not asked.
    ZLV_INT32 rc = ZRV_E_NOT_INITIALIZED;
    if (m_initCount.load() > 0) {
        rc = backend()->apiDeinit();
        // The last one ends the session: events still pending go nowhere.
        if (rc >= 0 && --m_initCount == 0)
            m_events.clear();
    }
    journal("ZlvZRVApi_Deinit", {}, rc);
    return rc;
}

ZLV_INT32 Library::addRef(ZRV_HANDLE handle)
{
    const ZLV_INT32 rc = m_handles.addRef(handle);
    journal("ZlvZRVHandle_AddRef", {In::handle(handle)}, rc);
    return rc;
}

ZLV_INT32 Library::release(ZRV_HANDLE handle)
{
    const ZLV_INT32 rc = m_handles.release(handle);
    journal("ZlvZRVHandle_Free", {In::handle(handle)}, rc);
    return rc;
}

} // namespace zrv
