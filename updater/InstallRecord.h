#pragma once
// What the private folder of an installation tells about it (beside the installer's end, which
// InstallerProcess.h writes there): which update runs and what to do once it has ended. The run
// that started the installer writes it; the next run reads it when that run was killed before
// it could record the outcome itself, or when the update was installed and its record could not be
// written: the run marks the update installed here before it tries the record, and keeps the
// folder when the record fails.

#include <QString>

struct InstallRecord {
    bool installed = false; // the installer ran to its end and succeeded
    qint64 controller = 0; // the run that started the installer
    qint64 group = 0;      // the installer's process group, once it runs
    QString uuid;          // empty for a file given with --file: nothing to record then
    QString name;          // for messages
    QString command;       // as the failure lines name it
    bool hotfix = false;
    QString file;          // the downloaded file that the private copy was made of
    bool keepFile = false; // --not-check-postinstall
    QString updateList;    // the update within its product and version: a CUpdates document

    // "Name (uuid)", or the name alone, for messages.
    QString update() const;
    // Replaces the record of the folder; false when it could not be written whole.
    bool write(const QString& folder) const;
    static bool read(const QString& folder, InstallRecord& record);
    // Marks the update of the folder's record installed, in place (a full file system still takes
    // it) and flushed to disk; false when it is not marked.
    static bool markInstalled(const QString& folder);
    // Of the record in the folder.
    static QString fileName();
};
