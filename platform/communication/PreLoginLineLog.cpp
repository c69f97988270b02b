/*
 * Rations log lines within a window of kWindowMs and turns the rest into counts that Flush writes
 * as summaries. The first event opens a window, and the first call after its end closes it, since
 * Allow and NoteRefusedLogin flush before they count; when no more events come, the summaries wait
 * for a call of Flush. The shared functions put one instance behind a mutex and a monotonic clock,
 * and GateFor ties a connection to it.
 */
#include "platform/communication/PreLoginLineLog.h"

#include "common/Logger.h"
#include "platform/communication/ConnectionSource.h"

#include <QElapsedTimer>
#include <QPair>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <mutex>

namespace Relocor {
namespace IOChannel {

void PreLoginLineLog::openWindow(qint64 now)
{
    // Flushing first keeps a late event out of the old window. With a window opened at 0 and an
    // event at 61000, the old counts are written and the new window starts at 61000, not at 60000.
    Flush(now);
    if (m_windowStart < 0)
        m_windowStart = now;
}

bool PreLoginLineLog::Allow(const QString& source, qint64 now, PeerLineKind kind)
{
    openWindow(now);
    const bool failure = kind == PeerLineKind::Refusal;
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        // A place is taken by the kind of a source's first line. Once in m_sources, the source
        // skips this test for lines of both kinds.
        int& named = failure ? m_namedForRefusals : m_namedForLines;
        if (named >= (failure ? kRefusingSourcesNamed : kSourcesNamed)) {
            // The source is not stored, which bounds m_sources at 256 + 1024 entries however many
            // sources come.
            ++m_unnamedSummarised;
            return false;
        }
        ++named;
        it = m_sources.insert(source, Counts());
    }
    int& shown = failure ? it->refusals : it->shown;
    int& inWindow = failure ? m_refusalsInWindow : m_shownInWindow;
    // Only lines let through raise these counters, so held-back lines use up nobody's share.
    // Twenty sources with 6 plain lines each spend the 120 of the window; a further source still
    // gets its place, and its lines are summarised under its name.
    if (shown >= (failure ? kRefusalsPerSource : kLinesPerSource) ||
        inWindow >= (failure ? kRefusalsPerMinute : kLinesPerMinute)) {
        ++it->summarised;
        return false;
    }
    ++shown;
    ++inWindow;
    return true;
}

void PreLoginLineLog::NoteRefusedLogin(const QString& source, qint64 now)
{
    openWindow(now);
    // Raised before the table is looked at, so the total includes refused logins whose source
    // finds no room.
    ++m_refusedLoginsInWindow;
    auto it = m_refusedLogins.find(source);
    if (it != m_refusedLogins.end()) {
        ++*it;
        return;
    }
    if (m_refusedLogins.size() >= kRefusingSourcesCounted) {
        // A source with one refused login gives way, the oldest first: a guesser's count is past one
        // before as many new sources came.
        bool gaveWay = false;
        // The read position only moves forward: a source whose count has passed one is skipped for
        // good, so each queue entry is looked at once and a flood does not cause repeated scans.
        while (m_refusedOnceRead < m_refusedOnce.size() && !gaveWay) {
            const QString& oldest = m_refusedOnce.at(m_refusedOnceRead++);
            const auto entry = m_refusedLogins.find(oldest);
            if (entry != m_refusedLogins.end() && *entry == 1) {
                m_refusedLogins.erase(entry);
                gaveWay = true;
            }
        }
        if (!gaveWay)
            return;
    }
    m_refusedLogins.insert(source, 1);
    m_refusedOnce.append(source);
    // What was read gives its room back now and then.
    if (m_refusedOnceRead > kRefusingSourcesCounted) {
        // Dropping thousands of read entries in one move avoids shifting the whole vector for each
        // one.
        m_refusedOnce.remove(0, m_refusedOnceRead);
        m_refusedOnceRead = 0;
    }
}

void PreLoginLineLog::writeMostRefusing()
{
    QVector<QPair<int, QString>> counts;
    counts.reserve(m_refusedLogins.size());
    for (auto it = m_refusedLogins.cbegin(); it != m_refusedLogins.cend(); ++it)
        counts.append({it.value(), it.key()});
    const int named = std::min<int>(kMostRefusingNamed, counts.size());
    // Only the first ten need ordering. Equal counts are ordered by name, since the hash's own
    // order is arbitrary.
    std::partial_sort(counts.begin(), counts.begin() + named, counts.end(),
                      [](const QPair<int, QString>& a, const QPair<int, QString>& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    QStringList most;
    for (int i = 0; i < named; ++i)
        most << QStringLiteral("%1 (%2)").arg(counts.at(i).second).arg(counts.at(i).first);
    ZLV_LOG(0, "IOChannel", "Most refused logins in the last minute: %s, of %d refused logins in all",
            qUtf8Printable(most.join(QStringLiteral(", "))), m_refusedLoginsInWindow);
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
    bool summarised = m_unnamedSummarised > 0;
    for (auto it = m_sources.cbegin(); it != m_sources.cend() && !summarised; ++it)
        summarised = it->summarised > 0;
    if (m_unnamedSummarised > 0)
        ZLV_LOG(0, "IOChannel", "%d lines about connections from further sources before their login were summarised in the last minute",
                m_unnamedSummarised);
    // Where lines were summarised, a refusal line may not have said whose it was.
    if (summarised && !m_refusedLogins.isEmpty())
        writeMostRefusing();
    // All counters fall together with the window; one left standing would eat into the next
    // minute's share.
    m_windowStart = -1;
    m_shownInWindow = 0;
    m_refusalsInWindow = 0;
    m_sources.clear();
    m_namedForLines = 0;
    m_namedForRefusals = 0;
    m_unnamedSummarised = 0;
    m_refusedLogins.clear();
    m_refusedOnce.clear();
    m_refusedOnceRead = 0;
    m_refusedLoginsInWindow = 0;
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
    // Built on first use, which the language makes thread-safe for a local static.
    static SharedLog instance;
    return instance;
}
} // namespace

bool PreLoginLineLog::AllowShared(const QString& source, PeerLineKind kind)
{
    SharedLog& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The clock is read under the lock, so times reach the log in order from all threads.
    return s.log.Allow(source, s.clock.elapsed(), kind);
}

bool PreLoginLineLog::FlushShared(bool all)
{
    SharedLog& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The largest time puts any open window past its end. The clock gives no negative start, so
    // the subtraction in Flush cannot overflow.
    return s.log.Flush(all ? std::numeric_limits<qint64>::max() : s.clock.elapsed());
}

void PreLoginLineLog::NoteRefusedLoginShared(const LinkRef& link)
{
    const QHostAddress peer = link.LastPeerAddress();
    if (!link.IsSet() || peer.isNull())
        return;
    SharedLog& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.NoteRefusedLogin(SourceText(peer), s.clock.elapsed());
}

PeerLineGate PreLoginLineLog::GateFor(const LinkRef& link)
{
    const QHostAddress peer = link.LastPeerAddress();
    if (!link.IsSet() || peer.isNull())
        return PeerLineGate();
    // The source is fixed when the gate is made, while the login state is asked at each line: once
    // the link has logged in, its lines pass without being counted.
    return [link, source = SourceText(peer)](PeerLineKind kind) {
        return link.WasAuthenticated() || AllowShared(source, kind);
    };
}

} // namespace IOChannel
} // namespace Relocor
