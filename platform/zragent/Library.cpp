#include "platform/zragent/Library.h"

#include "common/Logger.h"

#include <cstdlib>

namespace zrv {

Library& library()
{
    static Library instance;
    return instance;
}

std::shared_ptr<Backend> Library::backend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_backend) {
        const char* setting = getenv("ZLV_ZRAGENT_BACKEND");
        m_backend = makeBackend(setting ? setting : "");
    }
    return m_backend;
}

void Library::choose()
{
    const char* setting = getenv("ZLV_ZRAGENT_BACKEND");
    const char* journal = getenv("ZLV_ZRAGENT_JOURNAL");
    std::shared_ptr<Backend> chosen = makeBackend(setting ? setting : "");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_backend.swap(chosen);
    }
    m_journal.open(journal ? journal : "");
}

ZLV_INT32 Library::call(Call& c)
{
    const ZLV_INT32 rc = backend()->invoke(c);
    m_journal.call(c, rc);
    return rc;
}

ZLV_INT32 Library::init(Call& c)
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (m_initCount.load() == 0)
        choose();
    const ZLV_INT32 rc = backend()->invoke(c);
    if (rc >= 0)
        ++m_initCount;
    m_journal.call(c, rc);
    return rc;
}

ZLV_INT32 Library::deinit(Call& c)
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    ZLV_INT32 rc = ZRV_E_NOT_INITIALIZED;
    if (m_initCount.load() > 0) {
        rc = backend()->invoke(c);
        // The last one ends the session: events still pending go nowhere.
        if (rc >= 0 && --m_initCount == 0)
            m_events.clear();
    }
    m_journal.call(c, rc);
    return rc;
}

ZLV_INT32 Library::addRef(Call& c)
{
    const ZLV_INT32 rc = m_handles.addRef(c.handle(0));
    m_journal.call(c, rc);
    return rc;
}

ZLV_INT32 Library::release(Call& c)
{
    const ZLV_INT32 rc = m_handles.release(c.handle(0));
    m_journal.call(c, rc);
    return rc;
}

} // namespace zrv
