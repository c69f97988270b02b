#pragma once
// The folder that update files are saved in, held open from the first time a run uses it. It may
// be a folder of the user who called sudo, who can rename it and put a link to one of root's
// folders in its place at any time: every file there is made, renamed, handed over and removed
// relative to the descriptor opened then, never through the folder's path, and nothing more is
// changed there once that path leads elsewhere (the first step refused says so, once). The path
// is reached one name at a time, and no link of another user on the way is followed (PathWalk.h).
//
// Under sudo (SUDO_UID and SUDO_GID) a file may go to the user who called it only in a folder that
// is that user's own: the user owns it, and nobody but the user and root may change it or any
// folder above it. Elsewhere root's files stay root's.
//
// Threads: nothing changes once the folder is open but the note that it was left alone; any
// thread may use it.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

#include <sys/types.h>

struct stat;

class DownloadFolder {
public:
    // Null, with *why in words, when the folder cannot be reached.
    static std::shared_ptr<DownloadFolder> open(const QString& path, QString* why);
    // The folder a file lies in: `held` when that is it, else the folder opened now.
    static std::shared_ptr<DownloadFolder> ofFile(const QString& filePath, const std::shared_ptr<DownloadFolder>& held,
                                                  QString* why);
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    // Absolute, as named.
    QString path() const { return m_qsPath; }
    QString filePath(const QString& name) const;

    // False, with one line the first time, when the path no longer leads to the folder opened.
    bool stillNamed() const;

    // What is there under a name; a link is not followed.
    bool stat(const QString& name, struct stat* st) const;
    bool exists(const QString& name) const;
    bool isMarked(const QString& name) const;
    // An existing regular file opened for reading; -1 for anything else.
    int openForReading(const QString& name) const;

    // Changes, each made only while the path still leads here. A file is opened as open(2) does
    // with the flags, never through a link at its name; -1 with *reason in words.
    int openFile(const QString& name, int flags, mode_t mode, QString* reason) const;
    bool remove(const QString& name) const;
    // Fails when something has the new name already.
    bool rename(const QString& from, const QString& to) const;
    // DownloadedFiles::save within this folder.
    bool save(const QString& name, const QByteArray& bytes, QString* reason) const;

    // Under sudo: whether files here go to the user who called it, and why not in words.
    enum class SudoHandover {
        NoSudo,    // no sudo user in the environment
        ToUser,    // the folder is the sudo user's own
        StaysRoots // another folder: *why says what makes it not the user's
    };
    SudoHandover sudoHandover(QString* why = nullptr) const;
    // The open file, or the regular file of that name that this program wrote (marked, one name),
    // goes to the sudo user; nothing happens unless sudoHandover() is ToUser. A failure is logged.
    void giveToSudoUser(int fd, const QString& name) const;
    void giveToSudoUser(const QString& name) const;

private:
    DownloadFolder(const QString& path, int fd);
    bool leadsHere(QString* why) const;

    QString m_qsPath;
    int m_nFd = -1; // O_PATH
    dev_t m_device = 0;
    ino_t m_inode = 0;
    SudoHandover m_eSudo = SudoHandover::NoSudo;
    QString m_qsSudoWhy;
    uid_t m_sudoUid = uid_t(-1);
    gid_t m_sudoGid = gid_t(-1);
    mutable std::atomic<bool> m_bLeftAlone{false};
};

// Removes an installed update file and its signature from the folder held since before its
// installer started; one whose folder cannot be reached or was moved is kept, and a line says so.
void RemoveUpdateFile(const DownloadFolder* folder, const QString& filePath, const QString& folderWhy);
