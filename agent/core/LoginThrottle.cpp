/*
 * Decides per source address whether a login may be checked now, from a table of past refusals.
 * Begin and End work as a pair: an admitted Begin marks the address as checking, and End takes the
 * mark away and books the outcome. Begin tests a running check first, then a lockout, then an
 * unpaid delay.
 */
#include "agent/core/LoginThrottle.h"

#include <algorithm>
#include <vector>

namespace {
// An address that has been refused nothing for this long starts again from nothing.
constexpr std::chrono::hours kForgetAfter(1);
} // namespace

LoginThrottle::Admission LoginThrottle::Begin(const QHostAddress& from)
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_entries[Relocor::IOChannel::SourceOf(from)];
    if (entry.refusals > 0 && !entry.checking && entry.lockedUntil <= now && now - entry.lastSeen > kForgetAfter)
        entry = Entry();
    // Renewed by unchecked attempts too, so an address that keeps trying does not become quiet.
    entry.lastSeen = now;
    if (entry.checking)
        return Busy;
    if (entry.lockedUntil > now)
        return LockedOut;
    if (entry.paidAt > now)
        return Owing;
    // Set before the clean-up below, which spares entries under a check and so cannot erase this
    // one.
    entry.checking = true;
    if (m_entries.size() > kMaxAddresses)
        forgetQuiet(now);
    return Admitted;
}

void LoginThrottle::End(const QHostAddress& from, Outcome outcome)
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(Relocor::IOChannel::SourceOf(from));
    if (it == m_entries.end())
        return;
    Entry& entry = it->second;
    entry.checking = false;
    entry.lastSeen = now;
    if (outcome == Accepted) {
        m_entries.erase(it);
        return;
    }
    // Earlier refusals stay counted, and no new delay starts.
    if (outcome == Pending)
        return;
    ++entry.refusals;
    entry.paidAt = now + std::chrono::milliseconds(kRefusalDelayMs);
    if (entry.refusals >= kFreeRefusals) {
        // The seventh refusal gives 2 doublings: 5000 << 2 = 20000 ms. The thirteenth would give
        // 1280000 ms and is cut to 900000. The bound of 20 keeps the shift from overflowing.
        const int doublings = std::min(entry.refusals - kFreeRefusals, 20);
        const qint64 ms = std::min(kFirstLockoutMs << doublings, kMaxLockoutMs);
        entry.lockedUntil = now + std::chrono::milliseconds(ms);
    }
}

int LoginThrottle::Refusals(const QHostAddress& from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(Relocor::IOChannel::SourceOf(from));
    return it == m_entries.end() ? 0 : it->second.refusals;
}

void LoginThrottle::forgetQuiet(Clock::time_point now)
{
    // Addresses locked out, owing or under a check stay; of the others the longest quiet go first.
    std::vector<std::pair<Clock::time_point, Key>> quiet;
    for (const auto& e : m_entries) {
        if (!e.second.checking && e.second.lockedUntil <= now && e.second.paidAt <= now)
            quiet.emplace_back(e.second.lastSeen, e.first);
    }
    std::sort(quiet.begin(), quiet.end());
    for (const auto& q : quiet) {
        // Goes down to 2048 rather than just below 4096, so the scan and sort need not run again
        // for the next new address.
        if (m_entries.size() <= kMaxAddresses / 2)
            break;
        m_entries.erase(q.second);
    }
}
