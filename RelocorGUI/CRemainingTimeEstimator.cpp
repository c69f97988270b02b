/*
 * Measures time from reset() and turns accepted percentages into milliseconds left. update()
 * ignores everything before the first reset(), and remainingSeconds() only reads the last estimate
 * without counting it down.
 */
#include "RelocorGUI/CRemainingTimeEstimator.h"

#include <QElapsedTimer>

#include <climits>

namespace {

qint64 monotonicMs()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

} // namespace

CRemainingTimeEstimator::CRemainingTimeEstimator(int method, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(monotonicMs)), m_nMethod(method)
{
}

void CRemainingTimeEstimator::reset(int method)
{
    m_started = true;
    m_startMs = m_clock();
    m_nElapsedMs = 0;
    m_nLastCalcMs = 0;
    m_nRemainingMs = -1;
    m_nLastPercent = 0;
    m_nMethod = method;
    m_samples.clear();
}

void CRemainingTimeEstimator::update(int percent)
{
    // The cast to unsigned rejects negative values too. Requiring a rise keeps the divisors in
    // estimate() above zero.
    if (!m_started || unsigned(percent) > 100u || percent <= m_nLastPercent)
        return;
    m_nElapsedMs = m_clock() - m_startMs;
    if (m_nElapsedMs - m_nLastCalcMs < kMinIntervalMs)
        return;
    m_nRemainingMs = estimate(percent);
    m_nLastPercent = percent;
    m_nLastCalcMs = m_nElapsedMs;
}

// In 64 bits: the products of a long migration's milliseconds overflow 32 bits after hours.
qint64 CRemainingTimeEstimator::estimate(int percent)
{
    qint64 remaining = m_nRemainingMs;
    switch (m_nMethod) {
    case SinceLastEstimate:
        // From 20 percent at 10 s to 30 percent at 20 s: 70 * 10000 / 10 = 70000 ms.
        remaining = (100 - percent) * (m_nElapsedMs - m_nLastCalcMs) / (percent - m_nLastPercent);
        break;
    case SinceStart:
        remaining = m_nElapsedMs * 100 / percent - m_nElapsedMs;
        break;
    case SlidingWindow: {
        while (m_samples.size() >= kWindow)
            m_samples.pop_front();
        m_samples.emplace_back(percent, m_nElapsedMs);
        // A single sample leaves the estimate as it was, -1 after a reset. Samples (10, 5000) and
        // (20, 15000) give 10000 * 80 / 10 = 80000 ms.
        if (m_samples.size() > 1) {
            const auto& oldest = m_samples.front();
            const auto& newest = m_samples.back();
            remaining = (newest.second - oldest.second) * (100 - newest.first) / (newest.first - oldest.first);
        }
        break;
    }
    }
    return qMin<qint64>(remaining, INT_MAX);
}

int CRemainingTimeEstimator::remainingSeconds() const
{
    if (m_nRemainingMs < 0)
        return -1;
    return int((m_nRemainingMs + 999) / 1000);
}
