/*
 * Runs the updater program as a child process and turns its exit code and output into results.
 * CheckForUpdates and UpdateFile both build an argument list, hand it to runUpdater, which blocks
 * while it polls the child, and pass a bad ending to failedRun for the log line and result code.
 * The UpdateInfo that parseUpdateInfo fills during a check is the input of a later UpdateFile. An
 * update replaces the target only after the download, the MD5 comparison and the sync to disk have
 * succeeded, in that order.
 */
#include "platform/sysutils/ProductUpdates.h"

#include "common/Logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace Utils {

namespace {

const char kLog[] = "Utils";
// The product key under which this program's files are listed.
const char kProductKey[] = "relocor";
// Also the longest wait before an interrupt or an expired limit is noticed.
const int kPollMs = 100;
// Starting has this limit of its own; the caller's limit is counted only from the moment the child
// runs.
const int kStartMs = 10000;

// patchwarden's exit codes that these calls tell apart.
enum UpdaterExit : int {
    UpdaterSuccess = 0,
    UpdaterNoNewUpdate = 4,
};

// Only Exited comes with an exit code; for the other ends runUpdater leaves the caller's exitCode
// as it was.
enum class RunEnd { Exited, NotStarted, Crashed, TimedOut, Interrupted };

// Runs the updater until it ends, `limitMs` pass without progress, or the interrupt is set.
// Progress is new output, or, with `watchDir`, a change of the bytes in that folder; without
// `watchDir` only output counts, so the limit is the whole run's for a program that is silent
// until its end.
RunEnd runUpdater(const QString& program, const QStringList& arguments, int limitMs, const QString& watchDir,
                  const UpdateInterrupt* interrupt, QByteArray* output, int* exitCode)
{
    QProcess process;
    // Error output stays apart, so that it cannot mix with the blocks that parseUpdateInfo reads.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kStartMs)) {
        ZLV_LOG(L_FATAL, kLog, "Cannot start the updater %s: %s", qPrintable(program),
                qPrintable(process.errorString()));
        return RunEnd::NotStarted;
    }
    // Counts the files directly in the folder, hidden ones included, but not those in subfolders.
    auto folderBytes = [&watchDir] {
        qint64 total = 0;
        for (QDirIterator it(watchDir, QDir::Files | QDir::Hidden); it.hasNext();) {
            it.next();
            total += it.fileInfo().size();
        }
        return total;
    };
    qint64 lastBytes = watchDir.isEmpty() ? 0 : folderBytes();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    RunEnd end = RunEnd::Exited;
    while (!process.waitForFinished(kPollMs)) {
        // waitForFinished also returns false for a child that is already gone; without this test
        // the loop would go on until the limit and report a timeout.
        if (process.state() == QProcess::NotRunning)
            break;
        const QByteArray chunk = process.readAllStandardOutput();
        output->append(chunk);
        const qint64 bytes = watchDir.isEmpty() ? 0 : folderBytes();
        // Any difference counts, a smaller total too, for instance when a partial file is
        // replaced. With a limit of 5000 ms, a download that grows every 3 seconds never times
        // out, while one that stalls is ended at the first poll past 5 seconds.
        if (!chunk.isEmpty() || bytes != lastBytes) {
            lastBytes = bytes;
            sinceProgress.restart();
        }
        // The interrupt is tested first, so a call that is interrupted just as its limit expires
        // reports Interrupted.
        if (interrupt && interrupt->isInterrupted())
            end = RunEnd::Interrupted;
        else if (sinceProgress.elapsed() > limitMs)
            end = RunEnd::TimedOut;
        else
            continue;
        process.kill();
        // Waits until the killed child is really gone, so that it no longer writes into the
        // download folder when the caller removes it.
        process.waitForFinished(-1);
        return end;
    }
    // Picks up what arrived after the last poll; a child that ends within the first poll has its
    // whole output read here.
    output->append(process.readAllStandardOutput());
    const QByteArray errors = process.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        ZLV_LOG(L_INFO, kLog, "Updater: %s", errors.constData());
    if (process.exitStatus() != QProcess::NormalExit)
        return RunEnd::Crashed;
    *exitCode = process.exitCode();
    return RunEnd::Exited;
}

// Logs why a run did not succeed and gives the result to return. Only an interrupt has a code of
// its own. NotStarted logs nothing here because runUpdater has already logged it with the
// process's error text.
err_status_t failedRun(RunEnd end, const char* what, int exitCode)
{
    switch (end) {
    case RunEnd::Interrupted:
        ZLV_LOG(L_INFO, kLog, "The updater's %s was interrupted", what);
        return UpdateResult::Interrupted;
    case RunEnd::TimedOut:
        ZLV_LOG(L_FATAL, kLog, "The updater's %s did not end in time; it was stopped", what);
        break;
    case RunEnd::Crashed:
        ZLV_LOG(L_FATAL, kLog, "The updater crashed during the %s", what);
        break;
    case RunEnd::Exited:
        ZLV_LOG(L_FATAL, kLog, "The updater's %s failed with exit code %d", what, exitCode);
        break;
    case RunEnd::NotStarted:
        break;
    }
    return UpdateResult::Failed;
}

// The lower-case hexadecimal MD5, or an empty array when the file cannot be opened or read to its
// end.
QByteArray fileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    return hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// Flushes a file or, with O_DIRECTORY in the flags, a folder's entries to disk. An open descriptor
// is enough for fsync, so read-only access does.
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

UpdateInfo parseUpdateInfo(const QByteArray& output)
{
    // Blocks of "KEY: value" lines, one per update, each ended by an empty line.
    const QList<QByteArray> lines = (output + "\n\n").split('\n');
    UpdateInfo block;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) {
            // The first block with an address wins and later ones are ignored. A block without one
            // is dropped whole, so its fields cannot leak into the next. The two line ends added
            // to the output close a last block that has no empty line after it.
            if (!block.filePath.isEmpty())
                return block;
            block = UpdateInfo();
            continue;
        }
        const int colon = line.indexOf(QLatin1String(": "));
        // Trimming takes the space off a key without a value, so "UUID:" has no ": " left; its
        // colon is cut here and the value is empty. Only the first ": " splits, so "UPDATE_NAME:
        // Tools: extra" gives the value "Tools: extra".
        const QString key = colon < 0 ? line.chopped(line.endsWith(QLatin1Char(':')) ? 1 : 0) : line.left(colon);
        const QString value = colon < 0 ? QString() : line.mid(colon + 2);
        if (key == QLatin1String("UUID"))
            block.uuid = value;
        else if (key == QLatin1String("FILE_PATH"))
            block.filePath = value;
        else if (key == QLatin1String("UPDATE_NAME"))
            block.name = value;
        else if (key == QLatin1String("CHECKSUM"))
            block.checkSum = value.toLower();
        else if (key == QLatin1String("FILE_SIZE"))
            block.fileSizeKb = value.chopped(value.endsWith(QLatin1String("KB")) ? 2 : 0).toULongLong();
    }
    return UpdateInfo();
}

err_status_t CheckForUpdates(const QString& filePath, const QString& fileName, const QString& listUrl,
                             const QString& updaterPath, UpdateInfo& info, int timeoutMs,
                             const UpdateInterrupt* interrupt)
{
    // Cleared first, so that a failed check or one without an update leaves no data of an earlier
    // call.
    info = UpdateInfo();
    const QStringList arguments = {QStringLiteral("check"), QStringLiteral("-u"), QString::fromLatin1(kProductKey),
                                   QStringLiteral("-v"),    fileName,             QStringLiteral("-l"),
                                   listUrl,                 QStringLiteral("-i"), QStringLiteral("-m"),
                                   QStringLiteral("silent")};
    ZLV_LOG(L_DEBUG, kLog, "Checking for a newer %s (%s)", qPrintable(filePath), qPrintable(fileName));
    QByteArray output;
    int exitCode = -1;
    const RunEnd end = runUpdater(updaterPath, arguments, timeoutMs, QString(), interrupt, &output, &exitCode);
    // "No new update" is an answer, not a failure: it returns Success and leaves info empty.
    if (end != RunEnd::Exited || (exitCode != UpdaterSuccess && exitCode != UpdaterNoNewUpdate))
        return failedRun(end, "check", exitCode);
    if (exitCode == UpdaterSuccess)
        info = parseUpdateInfo(output);
    return UpdateResult::Success;
}

err_status_t UpdateFile(const QString& filePath, const UpdateInfo& info, const QString& updaterPath, int timeoutMs,
                        const UpdateInterrupt* interrupt)
{
    const QUrl url(info.filePath);
    const QString name = url.fileName();
    // The checksum must not be empty: fileMd5 returns an empty array for an unreadable file, and
    // the comparison below would then take the two for equal.
    if (!url.isValid() || name.isEmpty() || info.checkSum.isEmpty()) {
        ZLV_LOG(L_FATAL, kLog, "The update of %s names no file with a checksum", qPrintable(filePath));
        return UpdateResult::Failed;
    }
    const QFileInfo target(filePath);
    // Beside the target, so that the rename stays on its file system; removed with its content
    // whatever happens.
    QTemporaryDir fetchDir(target.absoluteDir().filePath(QStringLiteral(".%1-XXXXXX").arg(target.fileName())));
    if (!fetchDir.isValid()) {
        ZLV_LOG(L_FATAL, kLog, "Cannot make a folder beside %s: %s", qPrintable(filePath),
                qPrintable(fetchDir.errorString()));
        return UpdateResult::Failed;
    }
    const QStringList arguments = {QStringLiteral("download"), QStringLiteral("-u"), QStringLiteral("file"),
                                   QStringLiteral("-f"),       info.filePath,        QStringLiteral("-p"),
                                   fetchDir.path(),            QStringLiteral("-m"), QStringLiteral("silent")};
    QByteArray output;
    int exitCode = -1;
    // The download folder is watched because the updater runs silently; the growing file is then
    // the only sign of progress.
    const RunEnd end = runUpdater(updaterPath, arguments, timeoutMs, fetchDir.path(), interrupt, &output, &exitCode);
    if (end != RunEnd::Exited || exitCode != UpdaterSuccess)
        return failedRun(end, "download", exitCode);

    // The file is expected under the last part of its address: one that ends in "/pub/tools.iso"
    // is looked for as "tools.iso".
    const QString fetched = QDir(fetchDir.path()).filePath(name);
    const QByteArray md5 = fileMd5(fetched);
    if (md5 != info.checkSum.toLower().toLatin1()) {
        ZLV_LOG(L_FATAL, kLog, "The fetched %s has the MD5 %s, the list says %s", qPrintable(info.filePath),
                md5.isEmpty() ? "(unreadable)" : md5.constData(), qPrintable(info.checkSum));
        return UpdateResult::Failed;
    }
    // Mode 0644, set before the rename so that the target never appears under its own name with
    // other permissions.
    QFile::setPermissions(fetched, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The content must reach the disk before the rename; otherwise a power loss could leave the
    // target's name on an incomplete file. The rename replaces an existing target in one step.
    if (!syncPath(fetched, O_RDONLY) || ::rename(QFile::encodeName(fetched).constData(),
                                                 QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ZLV_LOG(L_FATAL, kLog, "Cannot put %s in place: %m", qPrintable(filePath));
        return UpdateResult::Failed;
    }
    // Makes the rename itself durable. The new file is already in place, so a failure here does
    // not change the result.
    syncPath(target.absolutePath(), O_RDONLY | O_DIRECTORY);
    return UpdateResult::Success;
}

} // namespace Utils
