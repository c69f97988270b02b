#pragma once
// Running a program as the superuser through su or sudo, with the password the user typed. Each
// command runs on a pseudo-terminal of its own and is waited for; the password reaches it only
// through the terminal (su) or a pipe (sudo), never through an argument or the environment, and
// the copies made of it are wiped. GUI thread; the calls block until the program has ended.

#include "common/ErrStatus.h"

#include <QString>
#include <QStringList>

// The path of the running program; false, with the reason logged, when it cannot be read.
bool readOwnExecutablePath(QString& path);

// `program` with `arguments` as root through "/bin/su - -c". The display and the X authority file
// of the user go along explicitly, since su starts a fresh environment. Global::ErrorSuccess when
// the program ended normally with exit code 0, else Global::ErrRootRelaunchFailed.
err_status_t relaunchWithSu(const QString& program, const QStringList& arguments, const QString& password);

// The same through "/usr/bin/sudo -H -S", which finds `program` on its secure path. The X
// authority file is copied into a private folder for the length of the run (see copyXauthority).
// Exit code 0 counts as failure when the program's error output mentions "sudo:".
err_status_t relaunchWithSudo(const QString& program, const QStringList& arguments, const QString& password);

// Copies the user's X authority file ($XAUTHORITY, else ~/.Xauthority) into a new folder
// "XAUTH-XXXXXX" (0700) of the temporary directory, as ".Xauthority" (0600), and points XAUTHORITY
// at the copy. `oldValue` is the earlier value of XAUTHORITY, empty when it was unset. On failure
// nothing is left behind and the three outputs are empty.
bool copyXauthority(QString& folder, QString& copyPath, QString& oldValue);
// Undoes copyXauthority: XAUTHORITY back to `oldValue` (unset when empty), the copy and the
// folder removed. False, with the failure logged, when either stays.
bool restoreXauthority(const QString& folder, const QString& copyPath, const QString& oldValue);
