#pragma once
// Host queries: processor, memory, file systems of paths, devices, and reports made by running
// command-line tools. All static; any thread may call.

#include "common/ZlvResult.h"

#include <QString>
#include <QStringList>

class QFile;
class QProcess;

struct HostMemoryInfo {
    qint64 total;
    qint64 free;
    qint64 inactive;
    qint64 active;
    qint64 reserved; // no Linux counterpart, stays 0
    qint64 swapUsed;
    qint64 cached;
    quint32 pageSize;
};

// File-system kinds by the statfs type word.
enum HostFsType {
    FS_UNKNOWN = 0,
    FS_FAT = 2,
    FS_ADFS = 5,
    FS_AFFS = 6,
    FS_AFS = 7,
    FS_AUTOFS = 8,
    FS_CODA = 9,
    FS_EFS = 10,
    FS_EXT = 11,
    FS_HPFS = 12,
    FS_ISO9660 = 13,
    FS_JFFS2 = 14,
    FS_NFS = 15,
    FS_QNX4 = 16,
    FS_REISERFS = 17,
    FS_SMB = 18,
    FS_GFS2 = 19,
    FS_FUSE = 20,
};

// Number of CPUs in the calling process's affinity mask; 1 when it cannot be read.
extern "C" int get_avail_cpu(void);

class HostUtils {
public:
    // Processor.
    static void GetCpuid(unsigned int& eax, unsigned int& ecx, unsigned int& edx, unsigned int& ebx);
    static unsigned int GetCpuidEax(unsigned int leaf, unsigned int subLeaf);
    static unsigned int GetCpuidEcx(unsigned int leaf, unsigned int subLeaf);
    static unsigned int GetCpuidEdx(unsigned int leaf, unsigned int subLeaf);
    static unsigned int GetCpuidEbx(unsigned int leaf, unsigned int subLeaf);
    static unsigned int GetApicId();
    // Physical address space less 1280 MiB, in MiB; 0 when the space is not larger than that.
    static quint64 GetMaxPhysicalMemoryMb(unsigned int bitLimit);
    static bool GetXcr0(quint64& xcr0);
    static unsigned int CalibrateTscMhz();
    static unsigned int GetCpuMaxFreqMhz();
    static unsigned int GetCpuFrequency();

    // Memory.
    static int GetMemoryInfo(HostMemoryInfo* info);
    static unsigned int GetRecommendedMaxVmMemory(unsigned int hostMemMb);

    // Files, paths and file systems.
    static HostFsType GetFileSystemType(const QString& path);
    static qint64 GetMaxFileSize(const QString& path);
    static qint64 GetFreeSpaceByName(const QString& path);
    static QString GetPathDeviceId(const QString& path);
    static bool IsDeviceNode(const QString& path);
    static bool IsAbsolutePath(const QString& path);
    // True when the file's data reached the disk.
    static bool SyncFile(QFile* file);
    static bool TruncateFile(int fd, qint64 size);
    static bool HasFloppyImageSize(const QString& path);
    static ZlvResult CopyOwnerAndPermissions(const QString& source, const QString& target);
    static bool HasEfiBootLoader(const QString& mountPoint);
    static bool MountPram(bool noload, const QString& directory);
    static bool UmountPram(const QString& directory);

    // System.
    static void SetLastError(unsigned int error);
    static int GetLastError();
    static void Sleep(unsigned int milliseconds);
    static bool IsKexecLoaded();
    static bool IsAppleHardware();
    static QStringList GetAllHostUsers();

    // Commands and reports. A command line is split into program and arguments (no shell);
    // callers that pass anything from outside use the argument-vector form.
    static bool RunCmdLineUtility(const QString& commandLine, QString& output, int timeoutMs = 0,
                                  QProcess* process = nullptr, void (*onStarted)(QProcess*) = nullptr);
    static bool RunCmdLineUtility(const QString& program, const QStringList& arguments, QString& output,
                                  int timeoutMs = 0, QProcess* process = nullptr,
                                  void (*onStarted)(QProcess*) = nullptr);
    static QString RunCmdLinesFramed(const QStringList& commandLines);
    static QString GetMountInfo();
    static QString GetMoreHostInfo();
    static QString GetAllProcesses(bool);
    static QString GetAllProcessesSamples();
    static QString GetLoadedDrivers();
    static QString GetLaunchdInfo();
    static QString GetAudioPluginsInfo(const QString& directory);
    static QString GetHostProxySettings(bool);
    static void DumpArray(unsigned char* data, unsigned int length);

    HostUtils() = delete;
};
