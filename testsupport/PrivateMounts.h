#pragma once
// Mounts seen by this test process alone. The first call moves the process into a private mount
// namespace of its own, so nothing mounted here reaches the host and every mount goes when the
// process ends. It must come before the process starts threads (unshare refuses then).
//
//     PrivateTmpfs tmp("/tmp");
//     if (!tmp.error().isEmpty())
//         GTEST_SKIP() << tmp.error().toStdString();

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Empty on success, else why the namespace could not be made (the caller skips).
QString enterPrivateMountNamespace();

// A fresh, empty tmpfs over a directory for the life of the object; the folders named in `kept`
// that lie under it stay reachable, as the checkout and the build folder do.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(const QByteArray& where, const QByteArray& options = "mode=1777",
                          const QList<QByteArray>& kept = {});
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    // Empty when the tmpfs is mounted, else why not.
    QString error() const { return m_error; }

private:
    QByteArray m_where;
    QString m_error;
};

// A fresh file system of `megabytes` made by mkfs.<type> (with `mkfsOptions`) in an image file
// (made beside nothing else: the caller names it) and mounted over a directory through a loop
// device for the life of the object. The loop device is detached at once and goes with the mount.
// Needs root.
class PrivateLoopMount {
public:
    PrivateLoopMount(const QString& image, const QByteArray& where, int megabytes,
                     const QByteArray& type = "ext4", bool readOnly = false, const QStringList& mkfsOptions = {});
    ~PrivateLoopMount();
    // The disk under the file system keeps only its first `megabytes`, as a failing device that
    // answers every access beyond with an I/O error. False when the image or the device refuse.
    bool shrinkDisk(const QString& image, int megabytes) const;
    // Unmounts the file system (nothing may hold it) and mounts its image again: it then shows what
    // reached the disk. False when either fails.
    bool remount();
    PrivateLoopMount(const PrivateLoopMount&) = delete;
    PrivateLoopMount& operator=(const PrivateLoopMount&) = delete;

    // Empty when the file system is mounted, else why not.
    QString error() const { return m_error; }
    // "/dev/loopN" while mounted.
    QString device() const { return m_device; }

private:
    QString m_image;
    QByteArray m_where;
    QByteArray m_type;
    QString m_device;
    QString m_error;
};

// An ext2 (or `type`) file system of `megabytes` mounted over `where` through a loop device whose
// file lies in a private tmpfs of only `deviceMegabytes` over `backing` (a folder made if
// missing): writes are taken until the tmpfs is full, then their write-back fails with "no space"
// while the file system still has room, as on a thin volume or a disk image over a full host. An
// ext4's journal is made as holes of that file: once the device is full the journal aborts, what
// the file system took since its last commit never reaches the disk, and it turns read-only.
// Needs root.
class PrivateShortDeviceMount {
public:
    PrivateShortDeviceMount(const QString& backing, const QByteArray& where, int megabytes = 128,
                            int deviceMegabytes = 16, const QByteArray& type = "ext2");
    PrivateShortDeviceMount(const PrivateShortDeviceMount&) = delete;
    PrivateShortDeviceMount& operator=(const PrivateShortDeviceMount&) = delete;

    // Empty when the file system is mounted, else why not.
    QString error() const;
    // Leaves the device no room at all; true when it is full.
    bool fillDevice() const;
    // Gives the device room, then unmounts the file system (nothing may hold it) and mounts it
    // again: it then shows what reached the disk. False when one of these fails.
    bool remountWithRoom();

private:
    QString m_backing;
    int m_megabytes;
    // The mount goes before the tmpfs that holds its device's file.
    std::unique_ptr<PrivateTmpfs> m_device;
    std::unique_ptr<PrivateLoopMount> m_mount;
};

// A system directory that shows its own entries plus whatever the test puts there, for the life
// of the object: a tmpfs over it with a link to each original entry. For fixed product paths
// (/usr/bin, /usr/share) that a test must fill without touching the machine's.
class PrivateOverlay {
public:
    explicit PrivateOverlay(const QByteArray& where);
    ~PrivateOverlay();
    PrivateOverlay(const PrivateOverlay&) = delete;
    PrivateOverlay& operator=(const PrivateOverlay&) = delete;

    QString error() const { return m_error; }

private:
    QTemporaryDir m_original;
    QByteArray m_where;
    QString m_error;
    bool m_bound = false;
    bool m_covered = false;
};
