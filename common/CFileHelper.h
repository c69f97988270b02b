#pragma once
// File-system helpers: static operations, no state.

#include <QHash>
#include <QString>

#include <optional>

#include "common/ZlvResult.h"

class CAuthHelper;
class QFileInfo;

class CFileHelper {
public:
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

    static ZLV_RESULT GetSimplePermissionsToFile(QString const& path, unsigned int& owner, unsigned int& others,
                                                 bool& groupDiffers, CAuthHelper* helper);
    static ZLV_RESULT SetSimplePermissionsToFile(QString const& path, CAuthHelper* helper,
                                                 std::optional<unsigned int> owner,
                                                 std::optional<unsigned int> others, bool recursive);
    static ZLV_RESULT setRawPermission(QFileInfo const& fi, CAuthHelper* helper, RawFilePermissions const& perms,
                                       bool recursive);
    static ZLV_RESULT setRawFileOwner(QFileInfo const& fi, unsigned int uid, unsigned int gid, bool recursive);
    static bool setOwner(QString const& path, CAuthHelper* helper, bool recursive);
    static bool setOwnerByTemplate(QString const& path, QString const& templatePath, CAuthHelper* helper,
                                   bool recursive);
    // Both hand the destination to the helper's user; the source is not used here.
    static ZLV_RESULT ChangeFilePermissions(QString const& source, QString const& destination, CAuthHelper* helper);
    static ZLV_RESULT ChangeDirectoryPermissions(QString const& source, QString const& destination,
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
