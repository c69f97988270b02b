/*
 * Drives swap_pressure.sh through bash, one run per step: start in the constructor, out for each
 * swapOut, stop from stop() or the destructor. What start prints is kept as the cgroup and handed
 * to the later runs. A failed start leaves its reason in m_error, which swapOut returns without
 * running anything.
 */
#include "testsupport/SwapPressure.h"

#include "testsupport/Tool.h"

#include <QFileInfo>

#include <unistd.h>

#include <sstream>

namespace {

const QString kScript = QStringLiteral(ZLV_TESTSUPPORT_DIR "/swap_pressure.sh");

QString failure(const char* what, const SandboxResult& result)
{
    std::ostringstream why;
    why << "swap_pressure.sh " << what << ": " << result;
    return QString::fromStdString(why.str());
}

} // namespace

QString SwapPressure::unavailable()
{
    if (!QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/memory/memory.limit_in_bytes")))
        return QStringLiteral("no memory cgroup hierarchy at /sys/fs/cgroup/memory");
    return QString();
}

// The 11-minute time-out leaves a minute beyond that wait for the set-up itself.
SwapPressure::SwapPressure(const QString& swapFile, qint64 swapBytes, qint64 limitBytes) : m_file(swapFile)
{
    // Another test's pressure is waited for (10 minutes at most).
    const SandboxResult result = Sandbox(0).timeout(11 * 60 * 1000).exec(
        {QStringLiteral("bash"), kScript, QStringLiteral("start"), swapFile, QString::number(swapBytes),
         QString::number(limitBytes), QString::number(getpid())});
    m_cgroup = QString::fromUtf8(result.out).trimmed();
    // Exit code 77 means skip: the script's standard error alone is then the reason, without
    // failure()'s prefix.
    m_skipped = result.exitCode == 77;
    if (!result.ok())
        m_error = m_skipped ? QString::fromUtf8(result.err).trimmed() : failure("start", result);
}

SwapPressure::~SwapPressure()
{
    stop();
}

QString SwapPressure::swapOut(qint64 bytes)
{
    if (!m_error.isEmpty())
        return m_error;
    const SandboxResult result = Sandbox(0).timeout(5 * 60 * 1000).exec(
        {QStringLiteral("bash"), kScript, QStringLiteral("out"), m_cgroup, QString::number(bytes)});
    return result.ok() ? QString() : failure("out", result);
}

void SwapPressure::stop()
{
    // Both are cleared below, so the destructor does nothing after an explicit stop().
    if (m_cgroup.isEmpty() && m_file.isEmpty())
        return;
    runTool(QStringLiteral("bash"), {kScript, QStringLiteral("stop"), m_file,
                                     m_cgroup.isEmpty() ? QStringLiteral("/nonexistent") : m_cgroup});
    m_cgroup.clear();
    m_file.clear();
}
