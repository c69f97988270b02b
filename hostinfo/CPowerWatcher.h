#pragma once
// The process-wide watcher of host sleep and wake-up. Code that must not run across a sleep
// takes a no-sleep lock around its work; observers connect to the sleep and wake-up signals.
// This host has no sleep notifications to watch: the system is never reported sleeping, only
// onStarted and onStopped are ever emitted, and the thread is never started. The power
// management extras answer with fixed values.
//
// All operations are static and reach the one instance, made on first use and deleted at exit.
// The count and the started flag have no lock: one thread at a time takes and releases the
// no-sleep lock and starts and stops the watcher.

#include <QThread>

class CPowerWatcher : public QThread {
    Q_OBJECT
public:
    enum DarkWakeMode { DarkWakeOnAc = 0, DarkWakeOnBattery = 1 };

    ~CPowerWatcher() override;

    // Takes a no-sleep lock and reports whether the system is sleeping (never).
    static bool lockNoSleep();
    static void unlockNoSleep();
    // A no-sleep lock is held.
    static bool isNoSleep();
    static bool isSleeping();
    static bool isStarted();
    // Connects the receiver's slots (null signatures are skipped), sets the started flag and
    // emits onStarted; true at once when already started.
    static bool startWatcher(QObject* receiver, const char* onSleep, const char* onHasWakeup,
                             const char* onWillWakeup, const char* onCancelSleep, const char* onStarted,
                             const char* onStopped);
    static void stopWatcher();
    // True when every requested connection was made; stops at the first that fails.
    static bool connectWatcher(QObject* receiver, const char* onSleep, const char* onHasWakeup,
                               const char* onWillWakeup, const char* onCancelSleep, const char* onStarted,
                               const char* onStopped);
    static bool disconnectWatcher(QObject* receiver);

    static bool isNotSupported() { return true; }
    static bool forceSleep() { return false; }
    static bool scheduleWakeup(unsigned int) { return false; }
    static void* getWatcherRunLoopRef() { return nullptr; }
    static bool isDarkWakeEnabled(DarkWakeMode) { return false; }
    static bool isDarkWake() { return false; }
    static bool isDarkWork() { return false; }
    static bool setDarkWakeParameter(unsigned int, unsigned int) { return false; }
    static bool setDarkWakeEnable(bool) { return false; }

signals:
    void onSleep();
    void onHasWakeup();
    void onWillWakeup();
    void onCancelSleep();
    void onStarted();
    void onStopped();

protected:
    void run() override;

private:
    CPowerWatcher() = default;
    static CPowerWatcher* instance();

    bool _lockNoSleep();
    void _unlockNoSleep();
    bool _isNoSleep() const;
    bool _isSleeping() const;
    bool _isStarted() const;
    bool _startWatcher(QObject* receiver, const char* const signatures[6]);
    void _stopWatcher();
    bool _connectWatcher(QObject* receiver, const char* const signatures[6]);

    void _simple_lockNoSleep() { ++m_nNoSleepCount; }
    void _simple_unlockNoSleep() { --m_nNoSleepCount; }
    bool _simple_isNoSleep() const { return m_nNoSleepCount > 0; }
    bool _simple_isStarted() const { return m_bStarted; }
    bool _simple_startWatcher(QObject* receiver, const char* const signatures[6]);
    void _simple_stopWatcher();
    bool _simple_connectWatcher(QObject* receiver, const char* const signatures[6], Qt::ConnectionType type);

    bool m_bStarted = false;
    int m_nNoSleepCount = 0; // may go below 0 when unlocks outnumber locks
};
