/*
 * Keeps a no-sleep count and a started flag in one object that is made on first use. A static call
 * such as lockNoSleep fetches that object through instance() and ends in a _simple_ member, where
 * the state changes. Starting connects the receiver's slots before it emits, so the receiver hears
 * its own start. Further observers connect separately, without touching the flag.
 */
#include "hostinfo/CPowerWatcher.h"

#include <QMutex>

// Owns the one watcher; destroyed at process exit.
struct PowerWatcherHolder {
    ~PowerWatcherHolder()
    {
        // Runs the watcher's destructor, which emits onStopped if the watcher is still started, so
        // a connected slot can run during process exit.
        delete instance;
        instance = nullptr;
    }
    QMutex mutex;
    CPowerWatcher* instance = nullptr;
};

namespace {

PowerWatcherHolder s_instance;

// The six signals in declaration order, as SIGNAL() writes them.
const char* const kSignals[6] = {
    SIGNAL(onSleep()), SIGNAL(onHasWakeup()), SIGNAL(onWillWakeup()),
    SIGNAL(onCancelSleep()), SIGNAL(onStarted()), SIGNAL(onStopped()),
};

} // namespace

CPowerWatcher* CPowerWatcher::instance()
{
    // Held across the test and the creation, so that two first callers cannot make two watchers.
    // It is released on return and does not guard later use of the object.
    QMutexLocker lock(&s_instance.mutex);
    if (!s_instance.instance)
        s_instance.instance = new CPowerWatcher;
    return s_instance.instance;
}

CPowerWatcher::~CPowerWatcher()
{
    _simple_stopWatcher();
}

void CPowerWatcher::run()
{
    QThread::run();
}

bool CPowerWatcher::lockNoSleep() { return instance()->_lockNoSleep(); }
void CPowerWatcher::unlockNoSleep() { instance()->_unlockNoSleep(); }
bool CPowerWatcher::isNoSleep() { return instance()->_isNoSleep(); }
bool CPowerWatcher::isSleeping() { return instance()->_isSleeping(); }
bool CPowerWatcher::isStarted() { return instance()->_isStarted(); }

bool CPowerWatcher::startWatcher(QObject* receiver, const char* onSleep, const char* onHasWakeup,
                                 const char* onWillWakeup, const char* onCancelSleep, const char* onStarted,
                                 const char* onStopped)
{
    // Must keep the order of kSignals, because _simple_connectWatcher pairs the two arrays by
    // index.
    const char* const signatures[6] = {onSleep, onHasWakeup, onWillWakeup, onCancelSleep, onStarted, onStopped};
    return instance()->_startWatcher(receiver, signatures);
}

void CPowerWatcher::stopWatcher() { instance()->_stopWatcher(); }

bool CPowerWatcher::connectWatcher(QObject* receiver, const char* onSleep, const char* onHasWakeup,
                                   const char* onWillWakeup, const char* onCancelSleep, const char* onStarted,
                                   const char* onStopped)
{
    const char* const signatures[6] = {onSleep, onHasWakeup, onWillWakeup, onCancelSleep, onStarted, onStopped};
    return instance()->_connectWatcher(receiver, signatures);
}

bool CPowerWatcher::disconnectWatcher(QObject* receiver)
{
    // The null signal and slot are wildcards: one call drops whatever connections the receiver has
    // to the watcher.
    return QObject::disconnect(instance(), nullptr, receiver, nullptr);
}

bool CPowerWatcher::_lockNoSleep()
{
    _simple_lockNoSleep();
    // The result is the sleep state, not the success of the lock: false still means that the count
    // was raised.
    return isSleeping();
}

void CPowerWatcher::_unlockNoSleep() { _simple_unlockNoSleep(); }
bool CPowerWatcher::_isNoSleep() const { return _simple_isNoSleep(); }
bool CPowerWatcher::_isSleeping() const { return false; }
bool CPowerWatcher::_isStarted() const { return _simple_isStarted(); }

bool CPowerWatcher::_startWatcher(QObject* receiver, const char* const signatures[6])
{
    return _simple_startWatcher(receiver, signatures);
}

void CPowerWatcher::_stopWatcher() { _simple_stopWatcher(); }

bool CPowerWatcher::_connectWatcher(QObject* receiver, const char* const signatures[6])
{
    return _simple_connectWatcher(receiver, signatures, Qt::AutoConnection);
}

bool CPowerWatcher::_simple_startWatcher(QObject* receiver, const char* const signatures[6])
{
    // The receiver is not connected on this path; a further observer has to use connectWatcher.
    if (m_bStarted)
        return true;
    if (receiver && !_connectWatcher(receiver, signatures))
        return false;
    m_bStarted = true;
    emit onStarted();
    return true;
}

void CPowerWatcher::_simple_stopWatcher()
{
    if (!m_bStarted)
        return;
    // Cleared before the signal, so a slot called directly already sees isStarted() false.
    // Connections stay in place until disconnectWatcher.
    m_bStarted = false;
    emit onStopped();
}

bool CPowerWatcher::_simple_connectWatcher(QObject* receiver, const char* const signatures[6], Qt::ConnectionType type)
{
    // Connections made before a failure remain: if index 2 fails, 0 and 1 stay connected.
    for (int i = 0; i < 6; ++i) {
        if (signatures[i] && !connect(this, kSignals[i], receiver, signatures[i], type))
            return false;
    }
    return true;
}
