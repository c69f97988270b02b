// zlv-xenprobe [--no-digest] NAME: the Xen VM source for a VM name or UUID, as the agent builds
// it for a migration. Prints the VM configuration (its XML text), then "disk N SECTORS SHA256"
// for each disk of the virtual computer, every sector read through the disk API in 1 MiB reads
// ("-" in place of the digest with --no-digest). Exit 0 with a provider, 1 without, 2 when
// building it threw, 3 when a disk could not be read. ZLV_CONSOLE_LOG=1 logs to stderr instead of
// the machine's trace log, at the level ZLV_LOG_LEVEL gives (default 2).

#include "agent/core/xen/XenVmProvider.h"
#include "common/ErrStatus.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

enum ExitCode { ExitProvider = 0, ExitNoProvider = 1, ExitThrown = 2, ExitUnreadable = 3, ExitUsage = 64 };
constexpr uint64_t kReadBytes = 1 << 20;

// False when a sector could not be read.
bool printDisk(Zolvane::Kestrune::IDisk* disk, bool digest)
{
    const uint64_t sectors = disk->GetSizeInSectors();
    const uint32_t sectorSize = disk->GetSectorSize();
    if (sectorSize == 0)
        return false;
    const uint64_t perRead = kReadBytes / sectorSize;
    std::vector<char> buffer(kReadBytes);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (uint64_t start = 0; start < sectors; start += perRead) {
        const uint64_t count = qMin(perRead, sectors - start);
        if (!disk->ReadSectors(start, buffer.data(), count))
            return false;
        if (digest)
            hash.addData(buffer.data(), int(count * sectorSize));
    }
    printf("disk %u %llu %s\n", disk->GetNumber(), (unsigned long long)sectors,
           digest ? hash.result().toHex().constData() : "-");
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    installQtMessageLog();
    QCoreApplication app(argc, argv);
    if (qgetenv("ZLV_CONSOLE_LOG") == "1") {
        log_set_file("/dev", "null");
        SetConsoleLogging(1);
    }
    bool levelOk = false;
    const int level = qEnvironmentVariableIntValue("ZLV_LOG_LEVEL", &levelOk);
    if (levelOk)
        SetLogLevel(level);
    QStringList arguments = app.arguments().mid(1);
    const bool digest = !arguments.removeAll(QStringLiteral("--no-digest"));
    if (arguments.size() != 1) {
        fprintf(stderr, "usage: zlv-xenprobe [--no-digest] NAME\n");
        return ExitUsage;
    }
    std::unique_ptr<CXenVmProvider> provider;
    try {
        provider.reset(createXenVmProvider(arguments.first()));
    } catch (int thrown) {
        printf("thrown %d\n", thrown);
        fflush(stdout);
        return ExitThrown;
    } catch (err_status_t thrown) {
        printf("thrown 0x%X\n", thrown);
        fflush(stdout);
        return ExitThrown;
    }
    if (!provider)
        return ExitNoProvider;
    printf("%s\n", qUtf8Printable(provider->getVmConfiguration()));
    int result = ExitProvider;
    if (Zolvane::Kestrune::IVirtualComputer* computer = provider->GetVirtualComputer()) {
        for (uint32_t i = 0; i < computer->GetDiskCount(); ++i) {
            if (!printDisk(computer->GetDisk(i), digest)) {
                printf("disk %u unreadable\n", computer->GetDisk(i)->GetNumber());
                result = ExitUnreadable;
            }
        }
        // The computer goes before its provider, which owns the readers under it.
        computer->Release();
    }
    fflush(stdout);
    return result;
}
