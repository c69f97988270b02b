#pragma once
// A folder of a run in the shared temporary directory: a private copy of an update file, or a
// fetched update list. A known name there could be planted, so the name is random, made new,
// and only this user may enter the folder. The folder is locked (a shared flock(2) on the folder
// itself) for as long as the object lives, and a process that works there on the run's behalf,
// such as the watcher of an installer, takes a share of its own; the folder and everything in it
// go with the object. They go through the descriptors of the temporary directory and of the
// folder opened when it was made: whoever renames or replaces a name meanwhile, nothing but what
// lies in this folder is removed (root's temporary directory is one nobody else may change,
// SettleTemporaryFolder).
//
// A run killed by SIGKILL leaves its folders behind. The next run that holds the
// single-instance lock takes over those that nobody holds any more (takeLeftovers), reads what
// they tell of the killed run and removes them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class PrivateFolder {
public:
    // Prefixes of the folders a run makes.
    static const QLatin1String UpdateCopyPrefix; // "zlvupdate-": a private copy of an update file
    static const QLatin1String ListFetchPrefix;  // "zlvupdates-": a fetched update list

    // "<temporary folder>/<prefix>XXXXXX"; null with *error the errno of the failure.
    static std::unique_ptr<PrivateFolder> create(const QLatin1String& prefix, int* error);
    // Folders of this user's earlier runs that no process holds any more, each locked for the
    // caller; every other folder in the temporary directory is left alone.
    static std::vector<std::unique_ptr<PrivateFolder>> takeLeftovers();

    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    QString path() const { return m_qsPath; }
    // "<folder>/<name>".
    QString file(const QString& name) const;

    // The folder outlives the object with only the files named at its top, flushed to disk: what
    // it tells of the run is for the next one, which takes it over as a leftover. Everything else
    // goes now.
    void keepOnly(const QStringList& names);

private:
    PrivateFolder(const QString& temp, int tempFd, const QByteArray& name, int fd);

    QString m_qsPath;
    int m_nTempFd = -1;  // the temporary directory, as opened when the folder was made or found
    QByteArray m_name;   // of the folder in it
    int m_nFd = -1;      // the folder, locked
    bool m_bKept = false;
};
