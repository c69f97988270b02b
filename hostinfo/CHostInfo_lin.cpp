// Linux probes of the inventory: processor, memory size, operating-system version and the
// distribution's description. Host files are read through the host root.
#include "hostinfo/CDspHostInfo.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "platform/sysutils/QxHelper.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

const char kTag[] = "zvsHostInfo";

// /proc/cpuinfo grows with the processor count; beyond this it is cut.
const qint64 kCpuinfoLimit = 16 * 1024 * 1024;
// One line of a distribution source, as the release files hold it.
const int kDistributionLineMax = 8190;
// Release files of KEY=value lines are small; beyond this they are cut.
const qint64 kReleaseFileMax = 64 * 1024;
// A distribution command that does not end within this time is stopped.
const int kDistributionCommandMs = 10000;

// The release sources, in the order they are tried: files, and one command run without a shell.
struct DistributionSource {
    const char* path;
    const char* argument; // null for a file
};

const DistributionSource kDistributionSources[] = {
    {"/etc/zolvane-release", nullptr},
    {"/etc/redhat-release", nullptr},
    {"/etc/SuSE-release", nullptr},
    {"/usr/bin/lsb_release", "-ds"},
    {"/etc/mandrakelinux-release", nullptr},
    {"/etc/xandros-desktop-version", nullptr},
};

// The first line of a text, at most kDistributionLineMax bytes, as UTF-8.
QString firstLine(QByteArray bytes)
{
    bytes.truncate(kDistributionLineMax);
    const int end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// A release file of KEY=value lines (os-release(5), /etc/lsb-release) read as the shell that sources
// it would: values in double quotes with their backslash escapes, in single quotes as they are, or
// bare. The last assignment of `key` wins; false when there is none (or the file cannot be read).
bool releaseFileValue(const char* file, const QByteArray& key, QString* value)
{
    QFile release(QFile::decodeName(hostFilePath(file)));
    if (!release.open(QIODevice::ReadOnly))
        return false;
    bool found = false;
    const QByteArray prefix = key + '=';
    for (const QByteArray& raw : release.read(kReleaseFileMax).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        const QByteArray text = line.mid(prefix.size());
        QByteArray out;
        if (text.startsWith('"')) {
            for (int i = 1; i < text.size() && text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\' && i + 1 < text.size() && QByteArray("\"\\$`").contains(text.at(i + 1)))
                    ++i;
                out += text.at(i);
            }
        } else if (text.startsWith('\'')) {
            const int end = text.indexOf('\'', 1);
            out = text.mid(1, end < 0 ? -1 : end - 1);
        } else {
            out = text;
        }
        *value = QString::fromUtf8(out);
        found = true;
    }
    return found;
}

// The description lsb_release -ds prints, taken from the files it reads instead of starting the
// script (and the programs it starts): DISTRIB_DESCRIPTION of /etc/lsb-release where that file
// exists, else PRETTY_NAME of os-release, "n/a" without one. False when the system has no
// os-release file: the command is run then.
bool lsbDescriptionFromFiles(QString* line)
{
    const char* osRelease = nullptr;
    for (const char* candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (access(hostFilePath(candidate).constData(), R_OK) == 0) {
            osRelease = candidate;
            break;
        }
    }
    if (!osRelease)
        return false;
    QString description;
    if (!releaseFileValue("/etc/lsb-release", "DISTRIB_DESCRIPTION", &description)
        && !releaseFileValue(osRelease, "PRETTY_NAME", &description))
        description.clear();
    *line = firstLine(description.isEmpty() ? QByteArray("n/a") : description.toUtf8());
    return true;
}

// False when the source does not open (a file that cannot be read, a program that cannot be
// started); else true with its first line.
bool readDistributionSource(const DistributionSource& source, QString* line)
{
    const QByteArray path = hostFilePath(source.path);
    if (!source.argument) {
        FILE* file = fopen(path.constData(), "re");
        if (!file)
            return false;
        char buffer[kDistributionLineMax + 2] = {};
        if (!fgets(buffer, kDistributionLineMax + 1, file))
            buffer[0] = '\0';
        fclose(file);
        *line = firstLine(QByteArray(buffer));
        return true;
    }
    if (access(path.constData(), X_OK) != 0)
        return false;
    if (lsbDescriptionFromFiles(line))
        return true;
    QProcess command;
    command.start(QFile::decodeName(path), {QString::fromLatin1(source.argument)}, QIODevice::ReadOnly);
    if (!command.waitForStarted())
        return false;
    if (!command.waitForFinished(kDistributionCommandMs)) {
        command.kill();
        command.waitForFinished();
    }
    *line = firstLine(command.readAllStandardOutput());
    return true;
}

} // namespace

QString GetDistributionName()
{
    for (const DistributionSource& source : kDistributionSources) {
        QString line;
        if (readDistributionSource(source, &line))
            return line;
    }
    return QString();
}

KernelVersion ParseKernelRelease(const QString& release)
{
    KernelVersion version;
    const QStringList fields = release.split(QLatin1Char('.'));
    if (fields.size() > 0)
        version.major = fields.at(0).toUInt();
    if (fields.size() > 1)
        version.minor = fields.at(1).toUInt();
    if (fields.size() > 2) {
        static const QRegularExpression leadingDigits(QStringLiteral("^\\d+"));
        version.subMinor = leadingDigits.match(fields.at(2)).captured().toUInt();
    }
    return version;
}

void CDspHostInfo::GetCpu()
{
    CHwCpu* cpu = m_pHostHwInfo->getCpu();
    if (!cpu) {
        log_release("", kTag, 0, "CDspHostInfo::GetCpu() : CHwCpu is NULL!");
        return;
    }

    QByteArray bytes;
    QFile cpuinfo(QFile::decodeName(hostFilePath("/proc/cpuinfo")));
    if (cpuinfo.open(QIODevice::ReadOnly))
        bytes = cpuinfo.read(kCpuinfoLimit);
    else
        log_release("", kTag, 0, "Can not open /proc/cpuinfo file.");
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    // The processor count is the number of lines whose key is that of the first line (the
    // word "processor"); the model and speed come from the first processor's block. Empty
    // lines count for nothing: an empty file is one processor, not two.
    unsigned int count = 1;
    QString firstKey;
    const QStringList lines = QString::fromLatin1(bytes).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(':'));
        const QString& key = fields.first();
        if (!key.isEmpty() && key == firstKey)
            ++count;
        if (firstKey.isEmpty())
            firstKey = key;
        if (count != 1 || fields.size() < 2)
            continue;
        if (key.contains(QLatin1String("model name")))
            cpu->setModel(fields.at(1).simplified());
        else if (key.contains(QLatin1String("cpu MHz")))
            cpu->setSpeed(unsigned(fields.at(1).simplified().toDouble()));
    }

    if (ZolvaneDirs::getAppExecuteMode() == ZAM_TAMROW) {
        QFile maxFreq(QFile::decodeName(hostFilePath("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")));
        if (maxFreq.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const unsigned int kHz = QString::fromLatin1(maxFreq.read(64)).trimmed().toUInt(&ok);
            if (ok)
                cpu->setSpeed(kHz / 1000);
        }
    }

    cpu->setNumber(count);
    cpu->setMode(IsProcessorSupportIA32e() ? PCM_CPU_MODE_64 : PCM_CPU_MODE_32);
}

quint32 CDspHostInfo::getMemTotal()
{
    quint32 total = 256;
    FILE* meminfo = fopen(hostFilePath("/proc/meminfo").constData(), "re");
    if (!meminfo)
        return total;
    char line[256];
    while (fgets(line, sizeof line, meminfo)) {
        unsigned long kiB = 0;
        if (sscanf(line, "MemTotal:%lu kB\n", &kiB) == 1) {
            total = quint32(kiB >> 10);
            break;
        }
    }
    fclose(meminfo);
    return total;
}

void CDspHostInfo::GetOsVersion()
{
    CHwOsVersion* version = m_pHostHwInfo->getOsVersion();
    if (!version) {
        log_release("", kTag, 0, "CDspHostInfo::GetOsVersion() : CHwOsVersion is NULL!");
        return;
    }
    GetOsVersion(version, nullptr);
}

void CDspHostInfo::GetOsVersion(CHwOsVersion* ver, QString* text)
{
    if (!ver && !text) {
        log_release("", kTag, 0, "ASSERT( %s ) occured in %s:%d [%s]", "pOsVer || pOutOsVersionAsString",
                    "CHostInfo_lin", __LINE__, "GetOsVersion");
        return;
    }
    QString release;
    struct utsname name = {};
    if (uname(&name) != 0)
        log_release("", kTag, 0, "CDspHostInfo::GetOsVersion() : uname() error = %d", errno);
    else
        release = QString::fromLocal8Bit(name.release);

    const QString distribution = GetDistributionName();
    const QString presentation = distribution.isEmpty()
                                     ? QStringLiteral("Linux Version %1").arg(release)
                                     : QStringLiteral("%1 (%2)").arg(distribution, release);
    if (text)
        *text = presentation;
    if (!ver)
        return;
    ver->setOsType(PHO_LIN);
    const KernelVersion numbers = ParseKernelRelease(release);
    ver->setMajor(numbers.major);
    ver->setMinor(numbers.minor);
    ver->setSubMinor(numbers.subMinor);
    ver->setStringPresentation(presentation);
    if (CQxHelper::is_qx_running())
        ver->setQxRunning(true);
    ver->setOsArchitecture(getSystemBitness());
    ver->setKernelArchitecture(getKernelBitness());
}

void CDspHostInfo::GetMobileDevice()
{
    m_pHostHwInfo->setHostNotebookFlag(false);
}
