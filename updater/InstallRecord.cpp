#include "updater/InstallRecord.h"

#include "updater/PrivateFolder.h"
#include "updater/UpdaterProcess.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cerrno>
#include <csignal>

namespace {

const char* const RECORD_FILE = "/.install-record";
// A record is a few lines; the update's document at most what a list entry holds.
const qint64 MAX_RECORD_BYTES = 1024 * 1024;

QByteArray Encoded(const QString& value)
{
    return value.toUtf8().toPercentEncoding();
}

QString Decoded(const QByteArray& value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

// The parent of a process, 0 when it is gone.
qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...", the name may hold anything but ends at the last ")".
    const QByteArray text = stat.read(4096);
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

} // namespace

bool InstallRecord::write(const QString& folder) const
{
    QSaveFile saved(folder + QLatin1String(RECORD_FILE));
    if (!saved.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "controller=" + QByteArray::number(controller) + "\ngroup=" + QByteArray::number(group) +
                            "\nuuid=" + Encoded(uuid) + "\nname=" + Encoded(name) + "\ncommand=" + Encoded(command) +
                            "\nhotfix=" + QByteArray::number(int(hotfix)) + "\nfile=" + Encoded(file) +
                            "\nkeep=" + QByteArray::number(int(keepFile)) + "\nupdate=" + Encoded(updateList) + "\n";
    return saved.write(text) == text.size() && saved.commit();
}

bool InstallRecord::read(const QString& folder, InstallRecord& record)
{
    QFile file(folder + QLatin1String(RECORD_FILE));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_RECORD_BYTES)
        return false;
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    if (!values.contains("controller") || !values.contains("command"))
        return false;
    record.controller = values.value("controller").toLongLong();
    record.group = values.value("group").toLongLong();
    record.uuid = Decoded(values.value("uuid"));
    record.name = Decoded(values.value("name"));
    record.command = Decoded(values.value("command"));
    record.hotfix = values.value("hotfix") == "1";
    record.file = Decoded(values.value("file"));
    record.keepFile = values.value("keep") == "1";
    record.updateList = Decoded(values.value("update"));
    return true;
}

void ReportRunningInstallations()
{
    for (const QString& folder : PrivateFolder::heldFolders()) {
        InstallRecord record;
        if (!InstallRecord::read(folder, record))
            continue;
        const QString update = record.uuid.isEmpty() ? record.name : QStringLiteral("%1 (%2)").arg(record.name, record.uuid);
        // The watcher of the installer is the child of the run that started it while that lives.
        const bool runLives = record.group > 0 ? ParentOf(record.group) == record.controller
                                               : kill(pid_t(record.controller), 0) == 0 || errno == EPERM;
        if (runLives)
            PrintError("Process %lld is installing the update %s (installer process group %lld).", record.controller,
                       qPrintable(update), record.group);
        else
            PrintError("The installer of the update %s (process group %lld) is still running; the run that started it "
                       "has ended. No update is installed before the installer ends.",
                       qPrintable(update), record.group);
    }
}
