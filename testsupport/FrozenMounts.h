#pragma once
// For tests that freeze file systems of their own (throwaway loop mounts, never one of the
// machine's): whether one is frozen, found without a write that would wait for the thaw; a write
// that gives up after a deadline instead of hanging when a fault left the file system frozen; and
// a guard that thaws them all on the test's way out, the last first and none waited for without a
// bound, so that a failed test ends and leaves nothing frozen.
//
//     ThawOnExit thaw({mountPoint});
//     ... freeze, copy, release ...
//     EXPECT_TRUE(writesWithin(mountPoint + "/after", 5000));

#include <QString>
#include <QStringList>

// The kernel refuses to freeze a file system twice: a probe that leaves it as it was. Only a file
// system on a loop device is probed (a btrfs: on loop devices only; false for any other), and
// ThawOnExit thaws no other.
bool isFrozen(const QString& path);

// Writes a small file at `path` from a child process; false when the write did not end within
// `milliseconds` (the child then finishes once the file system is thawed, and is reaped by the
// next call or by ThawOnExit).
bool writesWithin(const QString& path, int milliseconds);

// Give the file systems of a stack innermost first: the outer ones are thawed first.
class ThawOnExit {
public:
    explicit ThawOnExit(const QStringList& mountPoints) : m_MountPoints(mountPoints) {}
    ~ThawOnExit();
    ThawOnExit(const ThawOnExit&) = delete;
    ThawOnExit& operator=(const ThawOnExit&) = delete;

    void add(const QString& mountPoint) { m_MountPoints << mountPoint; }

private:
    QStringList m_MountPoints;
};
