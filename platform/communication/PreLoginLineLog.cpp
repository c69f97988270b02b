#include "platform/communication/PreLoginLineLog.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {

bool PreLoginLineLog::Allow(const QString& source, qint64 now)
{
    Flush(now);
    if (m_windowStart < 0)
        m_windowStart = now;
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        if (m_sources.size() >= kSourcesNamed) {
            ++m_unnamedSummarised;
            return false;
        }
        it = m_sources.insert(source, Counts());
    }
    if (it->shown >= kLinesPerSource || m_shownInWindow >= kLinesPerMinute) {
        ++it->summarised;
        return false;
    }
    ++it->shown;
    ++m_shownInWindow;
    return true;
}

bool PreLoginLineLog::Flush(qint64 now)
{
    if (m_windowStart < 0)
        return false;
    if (now - m_windowStart < kWindowMs)
        return true;
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it) {
        if (it->summarised > 0)
            ZLV_LOG(0, "IOChannel", "%d lines about connections from %s before their login were summarised in the last minute",
                    it->summarised, qUtf8Printable(it.key()));
    }
    if (m_unnamedSummarised > 0)
        ZLV_LOG(0, "IOChannel", "%d lines about connections from further sources before their login were summarised in the last minute",
                m_unnamedSummarised);
    m_windowStart = -1;
    m_shownInWindow = 0;
    m_sources.clear();
    m_unnamedSummarised = 0;
    return false;
}

} // namespace IOChannel
} // namespace Relocor
