/*
 * Holds the values a progress item displays and announces their changes. Each setter returns early
 * on an equal value and otherwise stores before it emits, so a slot reads the new value and a
 * binding that writes it back does not loop. Starting, pausing and resuming all pass through
 * setPaused.
 */
#include "platform/zlvgui/CAbstractProgressOperation.h"

#include <QtGlobal>

CAbstractProgressOperation::CAbstractProgressOperation(QObject* parent) : QObject(parent)
{
}

QString CAbstractProgressOperation::name() const
{
    return m_name;
}

void CAbstractProgressOperation::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

QString CAbstractProgressOperation::description() const
{
    return m_description;
}

void CAbstractProgressOperation::setDescription(const QString& description)
{
    if (description == m_description)
        return;
    m_description = description;
    emit descriptionChanged();
}

int CAbstractProgressOperation::progress() const
{
    return m_progress;
}

void CAbstractProgressOperation::setProgress(int percent)
{
    // Clamping comes before the comparison, so 150 at a progress of 100 emits nothing.
    percent = qBound(0, percent, 100);
    if (percent == m_progress)
        return;
    m_progress = percent;
    emit progressChanged();
}

bool CAbstractProgressOperation::isPausable() const
{
    return m_pausable;
}

void CAbstractProgressOperation::setPausable(bool pausable)
{
    if (pausable == m_pausable)
        return;
    m_pausable = pausable;
    emit pausableChanged();
    // An operation that can no longer pause must not stay paused, so pausedChanged may follow
    // pausableChanged.
    if (!pausable)
        setPaused(false);
}

bool CAbstractProgressOperation::isPaused() const
{
    return m_paused;
}

void CAbstractProgressOperation::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit pausedChanged();
}

void CAbstractProgressOperation::start()
{
    setProgress(0);
    setPaused(false);
}

void CAbstractProgressOperation::pause()
{
    if (m_pausable)
        setPaused(true);
}

void CAbstractProgressOperation::resume()
{
    setPaused(false);
}

void CAbstractProgressOperation::cancel()
{
    emit cancelled();
}
