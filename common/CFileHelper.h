#pragma once
// File-system helpers: mounts and path classification, free space, digests, renames, small path
// utilities. All static; no state.

#include "common/SmartPtr.h"
#include "common/ZlvResult.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CAuthHelper;
class QFileInfo;

// One row of the mount table.
struct MountEntry {
    QString dir;
    QString device;
    QString type;
};
typedef QList<SmartPtr<MountEntry>> MountEntryList;

// Where a path lies (CFileHelper::GetPathLocation).
enum PathLocation {
    PL_UNKNOWN = 0,
    PL_LOCAL = 1,
    PL_REMOTE = 2,
    PL_DEVICE_KIND_1 = 3,
    PL_DEVICE_KIND_2 = 4,
};

class CFileHelper {
public:
    CFileHelper() = delete;

    // ---- Mounts, file systems and free space ----

    // Appends the rows of the mount table, deepest mount directory first. 0, or 1 when the table
    // cannot be read (the list is then left as it was).
    static int GetMountEntries(MountEntryList& entries);
    static bool isNtfsPartition(const QString& path);
    static bool isRemotePath(const QString& path, const QStringList& excludedTypes);
    static bool isRemotePath(const QString& path);
    static bool isLocalPath(const QString& path);
    static int GetPathLocation(const QString& path);
    static bool isFsSupportPermsAndOwner(const QString& path);
    static bool isSharedFileSystem(const QString& path);
    static QString GetMountPoint(const QString& sFilePath);
    static ZlvResult GetDiskAvailableSpace(const QString& path, quint64* available, quint64* total = nullptr,
                                            quint64* free = nullptr);
    static bool isRootDevice(const QString& device);
    static bool isUsbDevice(const QString& device);
    static bool isFireWireDevice(const QString& device);
    static bool isThunderboltDevice(const QString& device);

    // ---- Moving, time stamps, digests ----

    // Atomic rename within one file system; never copies.
    static bool MoveFile(const QString& from, const QString& to);
    static bool SetModificationTime(const QString& path, const QDateTime& time);
    static QString GetStringMD5(const QString& text);
    // A callback result of 1 or more cancels the digest; it is asked before every 16 MiB chunk.
    static bool GetFileMD5(const QString& path, QString& digest, int (*callback)(void*) = nullptr,
                           void* userData = nullptr);

    // ---- Paths and names ----

    static QString GetBaseName(const QString& path);
    static QString GetFileName(const QString& path);
    static QString GetParentDir(const QString& path);
    static QString GetCanonicalPath(const QString& path);
    static bool IsEqualPaths(const QString& first, const QString& second);
    static QString GetHomeDirectory();
    static QString RemoveInvalidFileNameChars(const QString& text);

    // ---- Files and directories ----

    static bool isFileUnreadable(const QString& path);
    static bool FindBracedValueInFile(const QString& path, const QString& key, QString& value);
    static bool DeleteEntries(const QStringList& paths);
    static bool DirTreeHasFiles(const QString& directory);
    static bool ClearAndDeleteDir(const QString& path);
    static ZlvResult GetDirSize(const QString& path, quint64* size);

    // ---- Permissions, owners and operations on behalf of a user ----

    // Mode bits per subject; an absent subject keeps its bits.
    class RawFilePermissions {
    public:
        enum Subject { Owner = 1, Others = 2 };

        bool getPermission(Subject subject, unsigned int& value) const;
        void setPermission(Subject subject, unsigned int value) { m_perms.insert(subject, value); }
        bool operator==(const RawFilePermissions& o) const { return m_perms == o.m_perms; }
        bool operator!=(const RawFilePermissions& o) const { return m_perms != o.m_perms; }

        static RawFilePermissions fromSimplePermissions(std::optional<unsigned int> owner,
                                                        std::optional<unsigned int> others);

    private:
        QHash<int, unsigned int> m_perms;
    };

    static ZlvResult GetSimplePermissionsToFile(QString const& path, unsigned int& owner, unsigned int& others,
                                                 bool& groupDiffers, CAuthHelper* helper);
    static ZlvResult SetSimplePermissionsToFile(QString const& path, CAuthHelper* helper,
                                                 std::optional<unsigned int> owner,
                                                 std::optional<unsigned int> others, bool recursive);
    static ZlvResult setRawPermission(QFileInfo const& fi, CAuthHelper* helper, RawFilePermissions const& perms,
                                       bool recursive);
    static ZlvResult setRawFileOwner(QFileInfo const& fi, unsigned int uid, unsigned int gid, bool recursive);
    static bool setOwner(QString const& path, CAuthHelper* helper, bool recursive);
    static bool setOwnerByTemplate(QString const& path, QString const& templatePath, CAuthHelper* helper,
                                   bool recursive);
    // Both hand the destination to the helper's user; the source is not used here.
    static ZlvResult ChangeFilePermissions(QString const& source, QString const& destination, CAuthHelper* helper);
    static ZlvResult ChangeDirectoryPermissions(QString const& source, QString const& destination,
                                                 CAuthHelper* helper);

    static bool FileCanRead(QString const& path, CAuthHelper* helper);
    static bool FileCanWrite(QString const& path, CAuthHelper* helper);
    static bool FileCanExecute(QString const& path, CAuthHelper* helper);
    static bool FileExists(QString const& path, CAuthHelper* helper);
    static bool DirectoryExists(QString const& path, CAuthHelper* helper);
    static bool DirectoryCanRead(QString const& path, CAuthHelper* helper);
    static bool CanReadPathToRoot(QString const& path, CAuthHelper* helper);

    static bool CreateDirectoryPath(QString const& path, CAuthHelper* helper);
    static bool CreateDirectoryTree(QString const& path, CAuthHelper* helper);
    static bool CreateBlankFile(QString path, CAuthHelper* helper);
    static bool RemoveEntry(QString const& path, CAuthHelper* helper);
    static bool RenameEntry(QString const& from, QString const& to, CAuthHelper* helper);
    static QString GetFileOwnerName(QString const& path, bool backslashForm);
};
