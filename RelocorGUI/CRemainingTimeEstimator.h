#pragma once
// Turns a rising completion percentage into an estimate of the time left. Three ways to estimate:
// 0 from the progress since the last estimate, 1 from the progress since the start, 2 over a
// window of the last four samples. An estimate is made at most once every five seconds.

#include <QtGlobal>

#include <deque>
#include <functional>
#include <utility>

class CRemainingTimeEstimator {
public:
    enum Method : int {
        SinceLastEstimate = 0,
        SinceStart = 1,
        SlidingWindow = 2,
    };
    // Monotonic milliseconds; tests give their own clock.
    using Clock = std::function<qint64()>;

    explicit CRemainingTimeEstimator(int method = SinceLastEstimate, Clock clock = Clock());

    // Starts measuring now, with no estimate and no samples.
    void reset(int method);
    // A new percentage (0 to 100); one not above the last estimated one changes nothing.
    void update(int percent);
    // -1 while unknown, else the estimate in whole seconds, rounded up.
    int remainingSeconds() const;

private:
    static const qint64 kMinIntervalMs = 5000;
    static const size_t kWindow = 4;

    qint64 estimate(int percent);

    Clock m_clock;
    bool m_started = false;
    qint64 m_startMs = 0;
    int m_nLastPercent = 0;
    qint64 m_nElapsedMs = 0;
    qint64 m_nLastCalcMs = 0;
    qint64 m_nRemainingMs = -1;
    std::deque<std::pair<int, qint64>> m_samples; // (percent, elapsed ms), oldest first
    int m_nMethod = SinceLastEstimate;
};
