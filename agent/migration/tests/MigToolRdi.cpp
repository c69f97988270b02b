// rdi-copy: listens with the remote-disk-image acceptor and copies a local disk (or file) into the
// image of the first builder that identifies; readers are dropped.

#include <stdio.h>
#include <string.h>

#include <QCoreApplication>
#include <QHostAddress>

#include <algorithm>
#include <memory>

#include "agent/migration/BlockDevice.h"
#include "agent/migration/PageAlignedBuffer.h"
#include "agent/migration/RmdiAcceptor.h"
#include "agent/migration/tests/MigTool.h"

namespace MigTool {

namespace {

using Rmdi::Client::DiBuilder;
using Rmdi::Client::DiReader;

// Upper bound for one read and one write, 1 MiB. Copy divides it by the sector size, so a piece is
// 2048 sectors of 512 bytes or 256 sectors of 4096.
constexpr uint64_t kPieceBytes = 1 << 20;

// Without --level the connection is plain, and without --allow the peer address stays null. The
// source pointer refers into argv and is not owned, so argv must outlive the options.
struct CopyOptions {
    QString host;
    quint32 port = 0;
    _ZLV_SECURITY_LEVEL level = ZLV_SECURITY_LEVEL_PLAIN;
    QHostAddress allowed;
    const char* source = nullptr;
};

// The source has to be the last argument and must not begin with a dash: "disk.img --listen ..."
// is refused at its first word. An option that comes last without its value matches no branch
// either, so it ends in the final else.
bool ParseOptions(int argc, char** argv, CopyOptions& o)
{
    for (int i = 0; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        uint64_t number = 0;
        if (!strcmp(argv[i], "--listen") && hasValue) {
            uint16_t port = 0;
            if (!ParseListen(argv[++i], o.host, port))
                return false;
            o.port = port;
        } else if (!strcmp(argv[i], "--level") && hasValue) {
            if (!ParseNumber(argv[++i], number) || number > ZLV_SECURITY_LEVEL_TLS_HIGH)
                return false;
            o.level = _ZLV_SECURITY_LEVEL(number);
        } else if (!strcmp(argv[i], "--allow") && hasValue) {
            if (!o.allowed.setAddress(QString::fromLocal8Bit(argv[++i])))
                return false;
        } else if (argv[i][0] != '-' && !o.source && i == argc - 1) {
            o.source = argv[i];
        } else {
            return false;
        }
    }
    // Just --listen sets the host, so this test makes that option mandatory along with the source.
    return o.source && !o.host.isNull();
}

// Waits for the first builder; readers that come first are dropped.
SmartPtr<DiBuilder> AcceptBuilder(Rmdi::Acceptor& acceptor)
{
    SmartPtr<DiBuilder> builder;
    // The lambdas hold references to the local builder. This object is declared after it and so
    // destroyed first, which cuts both connections before the builder goes out of scope.
    QObject context;
    QObject::connect(&acceptor, qOverload<SmartPtr<DiReader>>(&Rmdi::Acceptor::sClientConnected), &context,
                     [&](SmartPtr<DiReader> reader) { acceptor.DisconnectClient(reader); });
    QObject::connect(&acceptor, qOverload<SmartPtr<DiBuilder>>(&Rmdi::Acceptor::sClientConnected), &context,
                     [&](SmartPtr<DiBuilder> b) {
                         // A second builder may identify before the event loop has ended. The
                         // first one is kept, and quitting twice does no harm.
                         if (!builder)
                             builder = b;
                         QCoreApplication::quit();
                     });
    // Needs a running QCoreApplication and sets no time limit: the wait lasts until a builder
    // arrives. If the loop ends in another way the result is null, which RdiCopy reports as "no
    // builder".
    QCoreApplication::exec();
    return builder;
}

int Copy(DiskImageFile::CBlockDeviceIo& source, const DiskImageFile::DiskParameters& params, DiBuilder& builder)
{
    if (builder.Create(params.sizeInSectors) != Global::ErrorSuccess)
        return Fail("cannot create the remote image");
    const std::unique_ptr<DiskImageFile::CIoDiskImage> image = builder.CreateIo();
    // Sectors are numbered from 0, so the count is the last number plus one. Both sizes must agree
    // because the loop uses the same sector number on both sides; with different sector sizes it
    // would mean different byte positions.
    if (image->GetSectorSize() != params.sectorSize || image->GetLastSector() + 1 != params.sizeInSectors)
        return Fail("the remote image has %llu sectors of %u bytes, the source %llu of %u",
                    (unsigned long long)(image->GetLastSector() + 1), image->GetSectorSize(),
                    (unsigned long long)params.sizeInSectors, params.sectorSize);
    // At least one sector: a sector size above 1 MiB would make the quotient 0, and the loop would
    // never advance.
    const uint64_t piece = std::max<uint64_t>(1, kPieceBytes / params.sectorSize);
    Utils::CPageAlignedBuffer buffer;
    for (uint64_t done = 0; done < params.sizeInSectors;) {
        // The last piece is cut to what is left: 5000 sectors in pieces of 2048 go as 2048, 2048
        // and 904.
        const uint64_t sectors = std::min(params.sizeInSectors - done, piece);
        if (!buffer.Allocate(sectors * params.sectorSize))
            return Fail("out of memory");
        if (source.Read(done, buffer.Data(), sectors) != Global::ErrorSuccess)
            return Fail("read of sector %llu failed", (unsigned long long)done);
        if (image->Write(done, buffer.Data(), sectors) != Global::ErrorSuccess)
            return Fail("remote write of sector %llu failed", (unsigned long long)done);
        done += sectors;
    }
    DiskImageFile::DiskParameters remote{};
    if (!image->GetParams(remote))
        return Fail("cannot read the remote image's parameters");
    // The success line is printed only after both the flush and the close have succeeded, so a
    // late failure on the remote side still gives an error exit.
    if (!image->Flush())
        return Fail("remote flush failed");
    if (builder.Close() != Global::ErrorSuccess)
        return Fail("remote close failed");
    printf("copied %llu sectors to %s\n", (unsigned long long)params.sizeInSectors,
           qPrintable(builder.GetClientUuid().toString()));
    return ExitOk;
}

}   // namespace

// Opens the source and reads its size before listening, so that a wrong path or an empty source
// fails at once instead of after a client has connected.
int RdiCopy(int argc, char** argv)
{
    CopyOptions o;
    if (!ParseOptions(argc, argv, o))
        return ExitUsage;
    std::unique_ptr<DiskImageFile::CBlockDevice> device;
    if (DiskImageFile::CBlockDevice::Open({o.source, true}, device) != Global::ErrorSuccess)
        return Fail("cannot open %s", o.source);
    const std::unique_ptr<DiskImageFile::CBlockDeviceIo> source = device->CreateIo();
    DiskImageFile::DiskParameters params{};
    if (!source->GetParams(params) || params.sizeInSectors == 0)
        return Fail("cannot read the parameters of %s", o.source);

    // QCoreApplication keeps references to the argument count and array, so these locals are
    // declared before it and outlive it.
    int qargc = 1;
    char name[] = "zlv-migtool";
    char* qargv[] = {name, nullptr};
    QCoreApplication app(qargc, qargv);
    // Qt can carry an argument through a queued connection only if its type is registered, so both
    // pointer types are registered before the acceptor exists.
    qRegisterMetaType<SmartPtr<DiReader>>("SmartPtr<Rmdi::Client::DiReader>");
    qRegisterMetaType<SmartPtr<DiBuilder>>("SmartPtr<Rmdi::Client::DiBuilder>");
    IOService::IORoutingTable routing = IOService::IORoutingTableHelper::GetServerRoutingTable(o.level);
    routing.allowedPeer = o.allowed;
    Rmdi::Acceptor acceptor(routing, IOService::IOSender::RemoteDiskImageServer, o.host, o.port);
    if (acceptor.Listen() != IOService::IOSender::Connected)
        return Fail("cannot listen on %s port %u", qPrintable(o.host), o.port);
    const SmartPtr<DiBuilder> builder = AcceptBuilder(acceptor);
    const int result = builder ? Copy(*source, params, *builder) : Fail("no builder");
    acceptor.StopListening();
    return result;
}

}   // namespace MigTool
