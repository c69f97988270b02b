// serve: the agent's side of one migration session for a client that connects to the listen
// server and keeps the images (testsupport/peers/rdi_peer.py --serve-images). With --volume and
// --image the session holds one item, the volume written at its place on its disk into the image
// of the disk's size. With --select all it is the session of this computer as the agent builds
// it: every partition of every disk (but an LVM physical volume's) and every LVM volume selected,
// GPT disks kept as GPT unless
// --no-gpt says that the client does not take them. It runs Init, migrates until nothing is
// left, resuming after a client that comes back, and ends with Deinit. Prints "init 0x%X",
// "item 0x%X" per step, "reinit 0x%X", "progress N", "deinit 0x%X".

#include <stdio.h>
#include <string.h>

#include <QCoreApplication>
#include <QList>

#include <atomic>
#include <thread>

#include "agent/migration/RegistryBuild.h"
#include "agent/migration/RsmPhysMigServerCtx.h"
#include "agent/migration/tests/MigTestKit.h"
#include "agent/migration/tests/MigTool.h"
#include "platform/kestrune/Computer.h"

namespace MigTool {

namespace {

using namespace Zolvane::Kestrune;

// The MBR type of a partition that holds an LVM physical volume.
constexpr uint8_t kLvmPartitionType = 0x8E;
// How long a client that went away may take to come back.
constexpr int kClientWaitMs = 120000;

struct ServeOptions {
    QHostAddress host;
    quint16 port = 0;
    _ZLV_SECURITY_LEVEL level = ZLV_SECURITY_LEVEL_PLAIN;
    uint32_t disk = 0;
    uint32_t partition = 0;
    QUuid image;
    bool selectAll = false;
    bool noGpt = false;
};

bool ParseOptions(int argc, char** argv, ServeOptions& o)
{
    bool volume = false;
    for (int i = 0; i < argc; i += 2) {
        if (!strcmp(argv[i], "--no-gpt")) {
            o.noGpt = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[i + 1];
        uint64_t number = 0, second = 0;
        if (!strcmp(argv[i], "--listen")) {
            QString host;
            if (!ParseListen(value, host, o.port) || !o.host.setAddress(host))
                return false;
        } else if (!strcmp(argv[i], "--level")) {
            if (!ParseNumber(value, number) || number > ZLV_SECURITY_LEVEL_TLS_HIGH)
                return false;
            o.level = _ZLV_SECURITY_LEVEL(number);
        } else if (!strcmp(argv[i], "--volume")) {
            const QList<QByteArray> parts = QByteArray(value).split(':');
            if (parts.size() != 2 || !ParseNumber(parts[0].constData(), number)
                || !ParseNumber(parts[1].constData(), second) || number > UINT32_MAX || second > UINT32_MAX)
                return false;
            o.disk = uint32_t(number);
            o.partition = uint32_t(second);
            volume = true;
        } else if (!strcmp(argv[i], "--select")) {
            if (strcmp(value, "all"))
                return false;
            o.selectAll = true;
        } else if (!strcmp(argv[i], "--image")) {
            o.image = QUuid(QString::fromLocal8Bit(value));
            if (o.image.isNull())
                return false;
        } else {
            return false;
        }
    }
    if (o.host.isNull())
        return false;
    return o.selectAll ? !volume && o.image.isNull() : volume && !o.image.isNull() && !o.noGpt;
}

// The client's lists for a session of the whole computer, as the clients select: every disk with
// every partition but those of LVM physical volumes, which go through their logical volumes, and
// every LVM volume.
int SelectAll(const ServeOptions& o, CRsmMigServerCtx::Selection& selection)
{
    CWrapError error;
    IComputer* api = GetDaLocalComputer(error);
    if (!api)
        return Fail("the local computer cannot be opened: 0x%X", error.GetCode());
    CDiskList disks;
    for (uint32_t i = 0; i < api->GetDiskCount(); ++i) {
        const IDisk* source = api->GetDisk(i);
        CDisk disk(QUuid(source->GetUuid().toString()), source->GetType(), source->GetNumber());
        for (uint32_t p = 0; p < source->GetPartitionCount(); ++p) {
            const IPartition* partition = source->GetPartition(p);
            disk.GetPartitions().addPartition(partition->GetNumber(), partition->GetPartitionType() != kLvmPartitionType);
        }
        disks.append(disk);
    }
    CVolumeList volumes;
    for (uint32_t i = 0; i < api->GetLvmVolumeCount(); ++i) {
        const auto* name = static_cast<const ushort*>(api->GetLvmVolumeAt(i)->GetIdentity());
        volumes.addVolume(CVolumeItem::KindLvm, QUuid(), QString::fromUtf16(name), true);
    }
    api->Release();
    selection = {disks, volumes, !o.noGpt};
    return ExitOk;
}

// The registry of the session: the local computer and one item with the chosen volume.
MigTest::TestMigServerCtx::Builder VolumeRegistry(const ServeOptions& o)
{
    return [o](MigTest::TestMigServerCtx&, CRsmMigServerCtx::MigrationRegistry& registry) -> err_status_t {
        CWrapError error;
        registry.localComputer = GetDaLocalComputer(error);
        if (!registry.localComputer) {
            Fail("the local computer cannot be opened: 0x%X", error.GetCode());
            return error.IsSuccess() ? err_status_t(Global::ErrorFailed) : error.GetCode();
        }
        IDisk* disk = registry.localComputer->GetDiskByNumber(o.disk);
        IPartition* partition = disk ? disk->GetPartitionByNumber(o.partition) : nullptr;
        if (!partition) {
            Fail("no partition %u on disk %u", o.partition, o.disk);
            return Global::ErrorFailed;
        }
        SmartPtr<VolSnapMig> volume(new VolSnapMig(partition, registry.progress));
        volume->weight = RegistryBuild::VolumeWeight(*partition);
        auto* entry = new MigTest::VolumesEntry(&registry, o.image, disk->GetSizeInSectors());
        entry->AddVolume(volume, partition->GetBegin(), partition->GetSize());
        registry.queue.push_back(SmartPtr<CRsmMigServerCtx::IMigrationEntry>(entry));
        registry.progress->SetWeights({volume->weight});
        return Global::ErrorSuccess;
    };
}

void Print(const char* what, err_status_t code)
{
    printf("%s 0x%X\n", what, code);
    fflush(stdout);
}

// The requests a client would send: begin, migrate until nothing is left, resume after each
// interrupted step once a client is back, finish.
int RunSession(MigTest::ServerComputer& computer, const ServeOptions& o)
{
    int clients = 1;
    if (!computer.WaitForClients(clients, kClientWaitMs))
        return Fail("no client connected");
    err_status_t init = Global::ErrorSuccess;
    if (o.selectAll) {
        CRsmMigServerCtx::Selection selection;
        if (SelectAll(o, selection) != ExitOk)
            return ExitFailed;
        init = computer.Begin([&](CNetComputer* owner) {
            auto* context = new CRsmPhysMigServerCtx(owner);
            context->SetSelection(selection);
            return context;
        });
    } else {
        const MigTest::TestMigServerCtx::Builder build = VolumeRegistry(o);
        init = computer.Begin([&](CNetComputer* owner) { return new MigTest::TestMigServerCtx(owner, build); });
    }
    Print("init", init);
    if (init != Global::ErrorSuccess)
        return ExitFailed;
    for (;;) {
        const err_status_t item = computer.MigrateNext();
        Print("item", item);
        if (item == MigrationStatus::ErrNothingToMigrate)
            break;
        if (computer.State() != MigTest::StateInterrupted)
            continue;
        ++clients;
        if (!computer.WaitForClients(clients, kClientWaitMs)) {
            computer.cancelMigration();
            return Fail("the client did not come back");
        }
        const err_status_t reinit = computer.Resume();
        Print("reinit", reinit);
        if (reinit != Global::ErrorSuccess) {
            computer.cancelMigration();
            return ExitFailed;
        }
    }
    // Nothing left leaves the session interrupted, as any failed step does: a client resumes it to
    // finish it.
    const err_status_t reinit = computer.Resume();
    Print("reinit", reinit);
    const err_status_t finished = computer.Finish();
    Print("deinit", finished);
    return finished == Global::ErrorSuccess ? ExitOk : ExitFailed;
}

}   // namespace

int Serve(int argc, char** argv)
{
    ServeOptions o;
    if (!ParseOptions(argc, argv, o))
        return ExitUsage;
    int qargc = 1;
    char name[] = "zlv-migtool";
    char* qargv[] = {name, nullptr};
    QCoreApplication app(qargc, qargv);
    MigTest::ServerComputer computer(o.host, o.port, o.level);
    computer.SetProgressObserver([](quint32 percent) {
        printf("progress %u\n", percent);
        fflush(stdout);
    });
    const err_status_t listening = computer.Listen();
    if (listening != Global::ErrorSuccess)
        return Fail("cannot listen on %s port %u: 0x%X", qPrintable(o.host.toString()), o.port, listening);
    printf("listening %u\n", computer.ListenPort());
    fflush(stdout);
    std::atomic<bool> done{false};
    int result = ExitFailed;
    std::thread session([&] {
        result = RunSession(computer, o);
        done = true;
    });
    computer.RunConnectionEvents([&] { return done.load(); });
    session.join();
    return result;
}

}   // namespace MigTool
