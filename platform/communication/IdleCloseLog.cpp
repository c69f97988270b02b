/*
 * Counts early-closing connections per source in a window that the first event opens. The caller
 * asks Logged when a connection arrives and hands the answer back to Closed when it ends; both
 * call Flush first, so a window that has run out is summed up and cleared before anything new is
 * counted.
 */
#include "platform/communication/IdleCloseLog.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {

void IdleCloseLog::Begin(qint64 now)
{
    if (m_windowStart < 0)
        m_windowStart = now;
}

bool IdleCloseLog::Logged(const QString& source, qint64 now)
{
    Flush(now);
    Begin(now);
    // Tested before the source is inserted, so a newcomer past the overall limit takes no named
    // place here.
    if (m_loggedInWindow >= kLinesPerMinute)
        return false;
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        if (m_sources.size() >= kSourcesNamed)
            return false;
        it = m_sources.insert(source, Counts());
    }
    if (it->logged >= kLinesPerSource)
        return false;
    ++it->logged;
    ++m_loggedInWindow;
    return true;
}

void IdleCloseLog::Closed(const QString& source, bool logged, qint64 now)
{
    Flush(now);
    Begin(now);
    auto it = m_sources.find(source);
    if (it == m_sources.end() && m_sources.size() < kSourcesNamed)
        it = m_sources.insert(source, Counts());
    if (it == m_sources.end()) {
        ++m_unnamedClosed;
        // The set stops growing at 256 * 16 = 4096 sources; from then on the summary says "or
        // more".
        if (m_unnamed.size() < kSourcesNamed * 16)
            m_unnamed.insert(source);
        return;
    }
    ++it->closed;
    // The caller supplies the answer because the window that gave it may have been cleared since.
    if (!logged)
        ++it->quiet;
}

bool IdleCloseLog::Flush(qint64 now)
{
    if (m_windowStart < 0)
        return false;
    if (now - m_windowStart < kWindowMs)
        return true;
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it) {
        if (it->quiet > 0)
            ZLV_LOG(0, "IOChannel", "%d connections from %s closed idle in the last minute", it->closed,
                    qUtf8Printable(it.key()));
    }
    if (m_unnamedClosed > 0)
        ZLV_LOG(0, "IOChannel", "%d connections from %d%s other sources closed idle in the last minute",
                m_unnamedClosed, m_unnamed.size(), m_unnamed.size() >= kSourcesNamed * 16 ? " or more" : "");
    m_windowStart = -1;
    m_loggedInWindow = 0;
    m_sources.clear();
    m_unnamedClosed = 0;
    m_unnamed.clear();
    return false;
}

} // namespace IOChannel
} // namespace Relocor
