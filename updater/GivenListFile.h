#pragma once
// An update list file named on the command line (--descr). It is read through one descriptor, and
// afterwards only what was read as a list is deleted: the regular file that still stands under
// that name in the folder it was opened in. A link, a device, a FIFO or a folder stays, and so
// does a file that was no list or that someone replaced meanwhile; patchwarden runs as root, and
// a name it is handed must not become a way to delete something else. The folder is reached one
// name at a time (PathWalk.h): a folder path that leads through a link of another user is read
// as the caller named it, but nothing in it is deleted, since that user may point the link at
// any folder of root's.

#include <QFile>
#include <QString>

class GivenListFile {
public:
    explicit GivenListFile(const QString& path);
    ~GivenListFile();
    GivenListFile(const GivenListFile&) = delete;
    GivenListFile& operator=(const GivenListFile&) = delete;

    // False when the file could not be opened; nothing is read or deleted then.
    bool isOpen() const { return m_file.isOpen(); }
    // The open file, read from its start.
    QFile* device() { return &m_file; }

    enum class Removal {
        Removed,
        Link,       // the name is a symbolic link: neither it nor what it leads to is deleted
        ForeignLink, // the folder is reached through a link of another user; foreignLink() names it
        NotRegular, // a device, FIFO, socket or folder
        Replaced,   // the name now leads to another file than the one read
        Failed,     // unlink refused; errorText() says why
    };
    // Deletes the file read if it is still the regular file under its name.
    Removal removeIfUnchanged();
    QString errorText() const { return m_qsError; }
    QString foreignLink() const { return QFile::decodeName(m_foreignLink); }

private:
    int m_nFolder = -1; // the folder the name was opened in
    QByteArray m_leaf;  // the last component of the name
    QByteArray m_foreignLink;
    QFile m_file;
    QString m_qsError;
};
