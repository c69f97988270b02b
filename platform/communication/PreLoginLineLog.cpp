#include "platform/communication/PreLoginLineLog.h"

#include "common/Logger.h"
#include "platform/communication/ConnectionSource.h"

#include <QElapsedTimer>

#include <limits>
#include <mutex>

namespace Relocor {
namespace IOChannel {

bool PreLoginLineLog::Allow(const QString& source, qint64 now, PeerLineKind kind)
{
    Flush(now);
    if (m_windowStart < 0)
        m_windowStart = now;
    const bool failure = kind == PeerLineKind::Refusal;
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        int& named = failure ? m_namedForRefusals : m_namedForLines;
        if (named >= (failure ? kRefusingSourcesNamed : kSourcesNamed)) {
            ++m_unnamedSummarised;
            return false;
        }
        ++named;
        it = m_sources.insert(source, Counts());
    }
    int& shown = failure ? it->refusals : it->shown;
    int& inWindow = failure ? m_refusalsInWindow : m_shownInWindow;
    if (shown >= (failure ? kRefusalsPerSource : kLinesPerSource) ||
        inWindow >= (failure ? kRefusalsPerMinute : kLinesPerMinute)) {
        ++it->summarised;
        return false;
    }
    ++shown;
    ++inWindow;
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
    m_refusalsInWindow = 0;
    m_sources.clear();
    m_namedForLines = 0;
    m_namedForRefusals = 0;
    m_unnamedSummarised = 0;
    return false;
}

namespace {
struct SharedLog {
    std::mutex mutex;
    PreLoginLineLog log;
    QElapsedTimer clock;
    SharedLog() { clock.start(); }
};

SharedLog& shared()
{
    static SharedLog instance;
    return instance;
}
} // namespace

bool PreLoginLineLog::AllowShared(const QString& source, PeerLineKind kind)
{
    SharedLog& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log.Allow(source, s.clock.elapsed(), kind);
}

bool PreLoginLineLog::FlushShared(bool all)
{
    SharedLog& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log.Flush(all ? std::numeric_limits<qint64>::max() : s.clock.elapsed());
}

PeerLineGate PreLoginLineLog::GateFor(const LinkRef& link)
{
    const QHostAddress peer = link.LastPeerAddress();
    if (!link.IsSet() || peer.isNull())
        return PeerLineGate();
    return [link, source = SourceText(peer)](PeerLineKind kind) {
        return link.WasAuthenticated() || AllowShared(source, kind);
    };
}

} // namespace IOChannel
} // namespace Relocor
