#pragma once
// Memory pressure that swaps out to a swap file of the test's own, on a file system it made, for a
// test run as root in a private mount namespace (never a PID namespace of its own: the guard below
// must outlive it). The kernel's list of swap files is the machine's, namespaces or not: the swap
// file is active, and the memory cgroup that makes the pressure exists, only while the object lives,
// and a guard outside the test's process group and tree deactivates and removes them as soon as the
// test's process ends, however it ends (testsupport/swap_pressure.sh, which shell tests use too).
// One test at a time swaps so on the machine: the constructor waits for the others.
//
//     if (const QString why = SwapPressure::unavailable(); !why.isEmpty())
//         GTEST_SKIP() << qPrintable(why);
//     SwapPressure swap(mountPoint + "/swap.img", 128 << 20, 64 << 20);
//     if (swap.skipped())
//         GTEST_SKIP() << qPrintable(swap.error());
//     ASSERT_TRUE(swap.error().isEmpty()) << qPrintable(swap.error());
//     ASSERT_TRUE(swap.swapOut(160 << 20));

#include <QString>

class SwapPressure {
public:
    // A swap file of `swapBytes` at `swapFile` (on its file system's own blocks), made active, and a
    // memory cgroup limited to `limitBytes`.
    SwapPressure(const QString& swapFile, qint64 swapBytes, qint64 limitBytes);
    ~SwapPressure();
    SwapPressure(const SwapPressure&) = delete;
    SwapPressure& operator=(const SwapPressure&) = delete;

    // Empty when swap pressure can be made here; else why not (no memory cgroup hierarchy of its
    // own): the test skips.
    static QString unavailable();

    // Empty once the swap file is active, else why not.
    const QString& error() const { return m_error; }
    // The machine swaps to a device of its own, which would take the pressure first: the test skips.
    bool skipped() const { return m_skipped; }
    // A process of the cgroup writes `bytes` of memory, more than its limit, and ends: what does not
    // fit is swapped out. Empty when it did, else why not.
    QString swapOut(qint64 bytes);
    // Deactivates the swap file and removes the cgroup now.
    void stop();

private:
    QString m_file;
    QString m_cgroup;
    QString m_error;
    bool m_skipped = false;
};
