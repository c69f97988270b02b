/*
 * Keeps the record of an installation as key=value lines, one for each field, in a hidden file of
 * its folder. write() replaces the whole file, while markInstalled() changes a single byte of it
 * and so needs a record that is already there. read() finds values by key, in any order, but
 * markInstalled() relies on the installed line coming first.
 */
#include "updater/InstallRecord.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const RECORD_FILE = "/.install-record";
// The record's first line, whose last character is marked in place.
const char INSTALLED_KEY[] = "installed=";
// A record is a few lines; the update's document at most what a list entry holds.
const qint64 MAX_RECORD_BYTES = 1024 * 1024;

// Percent-encoding turns a line break into %0A and "=" into %3D, so a value can neither end its
// line early nor add a key of its own.
QByteArray Encoded(const QString& value)
{
    return value.toUtf8().toPercentEncoding();
}

QString Decoded(const QByteArray& value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

} // namespace

QString InstallRecord::update() const
{
    return uuid.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, uuid);
}

bool InstallRecord::write(const QString& folder) const
{
    QSaveFile saved(folder + QLatin1String(RECORD_FILE));
    if (!saved.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = INSTALLED_KEY + QByteArray::number(int(installed)) + "\ncontroller=" +
                            QByteArray::number(controller) + "\ngroup=" + QByteArray::number(group) +
                            "\nuuid=" + Encoded(uuid) + "\nname=" + Encoded(name) + "\ncommand=" + Encoded(command) +
                            "\nhotfix=" + QByteArray::number(int(hotfix)) + "\nfile=" + Encoded(file) +
                            "\nkeep=" + QByteArray::number(int(keepFile)) + "\nupdate=" + Encoded(updateList) + "\n";
    // Until commit() the text sits in a temporary file, so a short write leaves the previous
    // record as it was.
    return saved.write(text) == text.size() && saved.commit();
}

bool InstallRecord::markInstalled(const QString& folder)
{
    const int fd = open(QFile::encodeName(folder + QLatin1String(RECORD_FILE)).constData(),
                        O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // sizeof counts the terminating NUL, so 11 - 1 = 10 is the offset of the digit after the key.
    // Reading 11 bytes below proves that this digit exists: the write replaces a byte and never
    // lengthens the file.
    const off_t at = off_t(sizeof INSTALLED_KEY - 1);
    char start[sizeof INSTALLED_KEY] = {};
    const bool marked = pread(fd, start, sizeof start, 0) == ssize_t(sizeof start) &&
                        std::memcmp(start, INSTALLED_KEY, size_t(at)) == 0 && pwrite(fd, "1", 1, at) == 1 &&
                        fsync(fd) == 0;
    close(fd);
    return marked;
}

QString InstallRecord::fileName()
{
    return QString::fromLatin1(RECORD_FILE + 1);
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
    // Checked before any field is assigned, so a refused file leaves the caller's record
    // unchanged. Other missing keys read as false, 0 or empty.
    if (!values.contains("controller") || !values.contains("command"))
        return false;
    record.installed = values.value("installed") == "1";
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
