// The block-device computer and its disk readers, the library loaders and the XML-RPC transport,
// and the reader of libvirt domain descriptions.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include "agent/core/xen/BlockDeviceProvider.h"
#include "agent/core/xen/DiskImageReader.h"
#include "agent/core/xen/XenDomainDescription.h"
#include "agent/core/xen/XenLibWrapper.h"
#include "agent/core/xen/fuzz/XenFuzzInput.h"
#include "agent/core/xen/tests/XenApiStack.h"
#include "common/ErrStatus.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "testsupport/EventLog.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"

namespace {

// Bytes of a disk image: every sector tells its number.
QByteArray imageBytes(int sectors, char tag)
{
    QByteArray bytes;
    // The number takes the place of 8 tag bytes, so a sector stays at 512 bytes: sector 3 of
    // imageBytes(4, 'x') is "00000003" and then 504 times 'x'. A sector read from the wrong place
    // or the wrong image therefore shows in the comparison. The width holds for indexes of up to
    // eight digits.
    for (int i = 0; i < sectors; ++i)
        bytes += QByteArray(512, tag).replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
    return bytes;
}

// The path is returned for the reader to open. The bytes are flushed when the local QFile is
// destroyed on return, so the image is complete before the caller uses it. A failed open marks the
// test as failed but does not stop it.
QString writeImage(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

// A reader that tells its opens, closes and its end.
class CountingReader : public DiskImageFile::IDiskImageReader {
public:
    // Wraps a real source reader, so the tests count calls while real file access goes on
    // underneath. The log is held by reference and written to even in the destructor, so it must
    // outlive the reader.
    CountingReader(const QByteArray& path, EventLog& events, int index)
        : m_reader(DiskImageFile::makeSourceDiskReader(path)), m_events(events), m_nIndex(index)
    {
    }
    ~CountingReader() override { m_events.add(QStringLiteral("deleted %1").arg(m_nIndex)); }
    AgentStatus Open() override
    {
        m_events.add(QStringLiteral("open %1").arg(m_nIndex));
        return m_reader->Open();
    }
    // Passed on without an event, so the counts in the tests cover opens, closes and deletions
    // alone.
    std::unique_ptr<DiskImageFile::CIoDiskImage> CreateIo() override { return m_reader->CreateIo(); }
    AgentStatus Close() override
    {
        m_events.add(QStringLiteral("close %1").arg(m_nIndex));
        return m_reader->Close();
    }

private:
    std::unique_ptr<DiskImageFile::CBlockDeviceReader> m_reader;
    EventLog& m_events;
    int m_nIndex;
};

}   // namespace

// ---- Block-device computer ----

TEST(BlockDeviceComputer, DisksAreNumberedInListOrderAndReadTheirImages)
{
    QTemporaryDir dir;
    // Declared before the readers and the provider, and so destroyed after them, also when an
    // ASSERT leaves the test early: the readers still write to it as they are deleted.
    EventLog events;
    // Sizes and tags both differ, so two disks in swapped order would fail on the sector count as
    // well as on the bytes.
    const QByteArray bytes[] = {imageBytes(8, 'a'), imageBytes(16, 'b'), imageBytes(24, 'c')};
    CBlockDeviceProvider::ReaderList readers;
    for (int i = 0; i < 3; ++i) {
        const QString path = writeImage(dir, QStringLiteral("disk%1.img").arg(i), bytes[i]);
        // Files count from 0 and readers from 1: disk0.img belongs to reader 1, which is to become
        // disk number 1.
        readers.push_back(std::make_unique<CountingReader>(QFile::encodeName(path), events, i + 1));
    }
    auto provider = std::make_unique<CBlockDeviceProvider>();
    // Ownership of the readers passes to the provider here, and the local list is not used again.
    provider->createIComputer(std::move(readers));
    Zolvane::Kestrune::IVirtualComputer* computer = provider->GetVirtualComputer();
    ASSERT_NE(computer, nullptr);

    const auto& records = provider->diskParameters();
    ASSERT_EQ(records.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].diskNumber, i + 1);
        // The drive numbers follow the list from 0x80, so the three disks get 0x80, 0x81 and 0x82
        // beside the disk numbers 1, 2 and 3.
        EXPECT_EQ(records[i].biosDriveNumber, 0x80 + i);
        EXPECT_EQ(records[i].interfaceType, 3u);
        EXPECT_STREQ(records[i].name, "Other vendor Virtual Disk");
        EXPECT_EQ(QString::fromUtf16(records[i].devicePath), QStringLiteral("/Dev/OtherVendorVirtDisk"));
        // The OR is zero only when all three reserved fields are zero.
        EXPECT_EQ(records[i].reserved[0] | records[i].reserved[1] | records[i].reserved[2], 0u);

        Zolvane::Kestrune::IDisk* disk = computer->GetDiskByNumber(i + 1);
        ASSERT_NE(disk, nullptr);
        // This must stop the test on a mismatch: the buffer below is sized from the image, but the
        // read asks for the disk's own sector count, so a larger disk would write past the buffer.
        // For the first image it is 4096 / 512 = 8 sectors.
        ASSERT_EQ(disk->GetSizeInSectors(), uint64_t(bytes[i].size() / 512));
        QByteArray read(bytes[i].size(), '\0');
        ASSERT_TRUE(disk->ReadSectors(0, read.data(), disk->GetSizeInSectors()));
        EXPECT_EQ(read, bytes[i]);
    }

    // The readers are closed with the computer and deleted with the provider, in that order.
    computer->Release();
    // At least one and not exactly one, because a reader may be closed more than once on its way
    // out, as the test of opening twice shows.
    EXPECT_GE(events.count(QStringLiteral("close 3")), 1);
    EXPECT_EQ(events.count(QStringLiteral("deleted 3")), 0);
    provider.reset();
    // Each destructor notes its reader once, so a sum of 2 means that both the first and the last
    // reader are gone.
    EXPECT_EQ(events.count(QStringLiteral("deleted 1")) + events.count(QStringLiteral("deleted 3")), 2);
}

TEST(BlockDeviceComputer, AnEmptyListIsAComputerWithoutDisks)
{
    CBlockDeviceProvider provider;
    provider.createIComputer({});
    EXPECT_TRUE(provider.diskParameters().empty());
    ASSERT_NE(provider.GetVirtualComputer(), nullptr);
    EXPECT_EQ(provider.GetVirtualComputer()->GetDiskCount(), 0u);
    // Released while the provider still lives, the same order as with disks.
    provider.GetVirtualComputer()->Release();
}

TEST(BlockDeviceComputer, NoComputerThrowsItsStatusAfterTheDiskApisCode)
{
    TraceLogCapture log;
    QTemporaryDir dir;
    CBlockDeviceProvider::ReaderList readers;
    // The directory exists but the file was never written, so it is the open that fails.
    readers.push_back(DiskImageFile::makeSourceDiskReader(QFile::encodeName(dir.filePath(QStringLiteral("missing.img")))));
    CBlockDeviceProvider provider;
    try {
        provider.createIComputer(std::move(readers));
        FAIL() << "no throw";
    } catch (err_status_t status) {
        EXPECT_EQ(status, Global::ErrNoXenVirtualComputer);
    }
    // The provider outlives the throw and must hold no half-built computer.
    EXPECT_EQ(provider.GetVirtualComputer(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("RL00048.23:\t")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open block device")));
}

TEST(BlockDeviceComputer, OpeningTwiceReplacesTheDiskAndClosesTheReaderOnce)
{
    QTemporaryDir dir;
    EventLog events;
    const QString path = writeImage(dir, QStringLiteral("d.img"), imageBytes(4, 'x'));
    // Stands on the stack and is lent to the adapter by pointer. It has to outlive the adapter,
    // which calls Close on it once more while being released.
    CountingReader reader(QFile::encodeName(path), events, 1);
    auto* adapter = new DiskImageFile::CAbstractDiskImageReader(&reader);
    Zolvane::Kestrune::IAbstractDiskImage* first = adapter->OpenDisk();
    // The first image is checked for null alone and not touched after this call, since the second
    // open takes its place.
    Zolvane::Kestrune::IAbstractDiskImage* second = adapter->OpenDisk();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Zolvane::Kestrune::AbstractDiskImageParameters parameters{};
    ASSERT_TRUE(second->GetDiskParameters(parameters));
    char sector[512];
    // Sector 3 is the last of the four, and one sector just fills the 512-byte buffer.
    EXPECT_TRUE(second->Read(3, 1, sector));
    EXPECT_EQ(QByteArray(sector, 8), QByteArray("00000003"));
    adapter->CloseDisk();
    EXPECT_EQ(events.count(QStringLiteral("open 1")), 2);
    // Two opens stand against one close, so the second OpenDisk did not close the reader in
    // between; the one close comes from CloseDisk.
    EXPECT_EQ(events.count(QStringLiteral("close 1")), 1);
    adapter->Release();
    EXPECT_EQ(events.count(QStringLiteral("close 1")), 2);   // the adapter's end closes it again
}

TEST(BlockDeviceComputer, ASourceDiskOpensReadOnly)
{
    QTemporaryDir dir;
    const QString path = writeImage(dir, QStringLiteral("d.img"), imageBytes(2, 'r'));
    auto reader = DiskImageFile::makeSourceDiskReader(QFile::encodeName(path));
    ASSERT_EQ(reader->Open(), Global::ErrorSuccess);
    auto io = reader->CreateIo();
    ASSERT_NE(io, nullptr);
    DiskImageFile::CAbstractDiskImageByIface disk(std::move(io));
    // Zeros differ from both the tag and the digits of the image, so a write that got through
    // would change the file.
    const QByteArray zeros(512, '\0');
    EXPECT_FALSE(disk.Write(0, 1, zeros.constData()));
    // The file is read again by a handle of its own, so the proof does not rest on the reader's
    // word that the write failed.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), imageBytes(2, 'r'));
}

// ---- Library loaders ----

TEST(XenLibraryLoader, ForwardingThrowsWithoutLibraryOrSymbol)
{
    TraceLogCapture log;
    CXenServerLibWrapper absent;
    EXPECT_FALSE(absent.Load("libzlv-absent.so.9"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load library libzlv-absent.so.9: ")));
    // EXPECT_THROW looks at the type alone. The inner try checks the value and then throws it on,
    // so that the macro still sees an int.
    EXPECT_THROW(
        {
            try {
                absent.xen_init();
            } catch (int thrown) {
                EXPECT_EQ(thrown, kXenLibNotLoaded);
                throw;
            }
        },
        int);
    EXPECT_TRUE(log.contains(QStringLiteral("Library not loaded")));

    CXenServerLibWrapper partial;
    // Loading succeeds although a function is missing, so for this wrapper the gap shows at the
    // call of that function and not at Load.
    ASSERT_TRUE(partial.Load(ZLV_FAKE_XENSERVER_NOHVM));
    EXPECT_TRUE(log.contains(QStringLiteral("Library " ZLV_FAKE_XENSERVER_NOHVM " successfully loaded")));
    partial.xen_init();   // present: forwarded
    char* policy = nullptr;
    try {
        // The null arguments do no harm here: the symbol is not found, so there is no function to
        // receive them.
        partial.xen_vm_get_hvm_boot_policy(nullptr, &policy, nullptr);
        FAIL() << "no throw";
    } catch (int thrown) {
        EXPECT_EQ(thrown, kXenLibSymbolMissing);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to get symbol xen_vm_get_hvm_boot_policy: ")));
}

TEST(XenLibraryLoader, LibvirtNeedsItsDefaultAuthentication)
{
    TraceLogCapture log;
    // The real one first: once the test's is loaded, its name would find it.
    CXenSlesLibWrapper real;
    ASSERT_TRUE(real.Load("libvirt.so.0"));
    EXPECT_NE(real.authDefault(), nullptr);

    CXenSlesLibWrapper fake;
    // Here the missing symbol already fails Load, unlike the XenServer wrapper, which reports it
    // at the call.
    EXPECT_FALSE(fake.Load(ZLV_FAKE_LIBVIRT));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load virConnectAuthPtrDefault: ")));
}

// ---- XML-RPC transport against nginx on https://localhost ----

namespace {

struct Answer {
    QByteArray bytes;
    bool refuse = false;
};

// Appends, so an answer that arrives in several pieces is joined in order. The bytes are kept
// before the refusal is returned, so a refused answer can still hold data.
bool takeChunk(const void* data, size_t length, void* handle)
{
    auto* answer = static_cast<Answer*>(handle);
    answer->bytes.append(static_cast<const char*>(data), int(length));
    return !answer->refuse;
}

}   // namespace

TEST(XmlRpcTransport, VerifiesThePeerAndHandsTheAnswerOn)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    XenApiStack stack;
    ASSERT_TRUE(stack.start(QJsonObject{{QStringLiteral("session"), QStringLiteral("s")},
                                        {QStringLiteral("vms"), QJsonObject()}}))
        << qPrintable(stack.error());
    const QByteArray request = "<?xml version=\"1.0\"?><methodCall><methodName>VM.get_all</methodName><params>"
                               "<param><value><string>s</string></value></param></params></methodCall>";
    // The first three rows differ in the authority alone and the last differs from the first in
    // the refusal alone, so each result has one cause.
    const struct {
        const char* name;
        QString caFile;
        bool refuse;
        int result;
    } rows[] = {
        {"trusted", stack.caFile(), false, CURLE_OK},
        {"another authority", stack.otherCaFile(), false, CURLE_PEER_FAILED_VERIFICATION},
        {"the system's store", QString(), false, CURLE_PEER_FAILED_VERIFICATION},
        {"refused by the result function", stack.caFile(), true, CURLE_WRITE_ERROR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty name stands for no variable at all. The call then falls back on the system's
        // store, which does not know the stack's own authority.
        if (row.caFile.isEmpty())
            qunsetenv("ZLV_XENAPI_CA_FILE");
        else
            qputenv("ZLV_XENAPI_CA_FILE", QFile::encodeName(row.caFile));
        Answer answer;
        answer.refuse = row.refuse;
        EXPECT_EQ(XmlRpcCall(request.constData(), size_t(request.size()), nullptr, &answer, takeChunk), row.result);
        if (row.result == CURLE_OK) {
            EXPECT_TRUE(answer.bytes.contains("<name>Status</name>")) << answer.bytes.constData();
        }
    }
    // The environment belongs to the whole process, so the setting is taken back before other
    // tests run.
    qunsetenv("ZLV_XENAPI_CA_FILE");
    // A peer that fails verification ends the TLS handshake before the request is sent, so two of
    // the four calls leave no entry.
    EXPECT_EQ(stack.journal().size(), 2);   // the trusted and the refused call reached the peer
}

TEST(XmlRpcTransport, ACertificateForAnotherNameIsRefused)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    XenApiStack stack;
    ASSERT_TRUE(stack.start(QJsonObject{{QStringLiteral("session"), QStringLiteral("s")}}, QStringLiteral("xenhost.example")))
        << qPrintable(stack.error());
    // The right authority is given, so the name is the one thing left to refuse: the call goes to
    // localhost and the certificate says xenhost.example.
    qputenv("ZLV_XENAPI_CA_FILE", QFile::encodeName(stack.caFile()));
    Answer answer;
    const QByteArray request = "<methodCall/>";
    EXPECT_EQ(XmlRpcCall(request.constData(), size_t(request.size()), nullptr, &answer, takeChunk),
              CURLE_PEER_FAILED_VERIFICATION);
    qunsetenv("ZLV_XENAPI_CA_FILE");
    EXPECT_TRUE(stack.journal().isEmpty());
}

// The call never leaves this computer: a server that offers only CBC suites, with or without
// forward secrecy, is taken as the system takes it, and its certificate is still checked.
TEST(XmlRpcTransport, TakesTheSystemsSuitesAndChecksTheCertificate)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    XenApiStack stack;
    const QByteArray request = "<?xml version=\"1.0\"?><methodCall><methodName>VM.get_all</methodName><params>"
                               "<param><value><string>s</string></value></param></params></methodCall>";
    // The first suite has forward secrecy and the second, with plain RSA key exchange, has none.
    // The protocol is held at TLS 1.2 because ssl_ciphers does not govern the suites of TLS 1.3,
    // which could otherwise be agreed on instead.
    for (const char* suite : {"ECDHE-RSA-AES128-SHA", "AES128-SHA"}) {
        SCOPED_TRACE(suite);
        ASSERT_TRUE(stack.start(QJsonObject{{QStringLiteral("session"), QStringLiteral("s")},
                                            {QStringLiteral("vms"), QJsonObject()}},
                                QStringLiteral("localhost"),
                                QStringLiteral("ssl_protocols TLSv1.2; ssl_ciphers %1;").arg(QLatin1String(suite))))
            << qPrintable(stack.error());
        for (const bool trusted : {true, false}) {
            qputenv("ZLV_XENAPI_CA_FILE", QFile::encodeName(trusted ? stack.caFile() : stack.otherCaFile()));
            Answer answer;
            EXPECT_EQ(XmlRpcCall(request.constData(), size_t(request.size()), nullptr, &answer, takeChunk),
                      trusted ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION);
            EXPECT_EQ(answer.bytes.contains("<name>Status</name>"), trusted) << answer.bytes.constData();
        }
        // Of the two calls for a suite only the trusted one gets through. The count is 1 for the
        // second suite too, so each start has to begin with an empty journal.
        EXPECT_EQ(stack.journal().size(), 1);
    }
    qunsetenv("ZLV_XENAPI_CA_FILE");
}

// ---- Domain descriptions ----

TEST(DomainDescription, ReadsTheConfiguration)
{
    // Of the four disks two count. The first names both a file and a device, and the file wins;
    // the last has just a device, which is then used. The cdrom and the disk without a device
    // attribute are passed over. The four interfaces give three adapters.
    const QString full = QStringLiteral(
        "<domain type='xen'><name>vm</name><memory>2097152</memory><vcpu>2</vcpu><builder>hvm</builder><devices>"
        "<disk device='disk'><source file='/img/a' dev='/dev/sdz'/></disk>"
        "<disk device='cdrom'><source file='/iso'/></disk><disk type='file'><source file='/x'/></disk>"
        "<disk device='disk'><source dev='/dev/loop7'/></disk>"
        "<interface type='bridge'/><interface type='network'/><interface/><interface type='ethernet'/>"
        "</devices></domain>");
    CVmConfiguration configuration;
    ASSERT_TRUE(readDomainDescription(full, configuration));
    CVmHardware* hardware = configuration.getVmHardwareList();
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->getCpu()->getNumber(), 2u);
    // The description gives memory in KiB and the configuration keeps MiB: 2097152 / 1024 = 2048.
    EXPECT_EQ(hardware->getMemory()->getRamSize(), 2048u);
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(hardware->m_lstHdd.size(), 2);
    EXPECT_EQ(hardware->m_lstHdd[0]->getSystemName(), QStringLiteral("/img/a"));
    EXPECT_EQ(hardware->m_lstHdd[1]->getSystemName(), QStringLiteral("/dev/loop7"));
    ASSERT_EQ(hardware->m_lstNetworkAdapter.size(), 3);
    EXPECT_EQ(hardware->m_lstNetworkAdapter[0]->getEmulatedType(), 2);
    EXPECT_EQ(hardware->m_lstNetworkAdapter[1]->getEmulatedType(), 0);
    EXPECT_EQ(hardware->m_lstNetworkAdapter[2]->getEmulatedType(), 0);
    EXPECT_EQ(configuration.getVmSettings()->getVmRuntimeOptions()->getSystemFlags(), QStringLiteral("HVM"));

    // The document carries all of it through its text.
    CVmConfiguration copy;
    ASSERT_EQ(copy.fromString(configuration.toString(false, false)), ZLV_S_OK);
    EXPECT_EQ(copy.getVmHardwareList()->m_lstHdd.size(), 2);
}

TEST(DomainDescription, RefusesWhatItCannotUse)
{
    // Each text has one flaw, and the message tells which check refused it. A hard disk without a
    // usable source fails the whole description, whereas a cdrom is merely skipped. The texts are
    // beginnings of messages, some with the offending value, such as 2g.
    const struct {
        const char* text;
        const char* logged;
    } rows[] = {
        {"<domain><memory>", "Failed to parse Xen Vm xml: "},
        {"<domain><vcpu>1</vcpu><devices/></domain>", "No memory: "},
        {"<domain><memory>2g</memory><vcpu>1</vcpu><devices/></domain>", "Failed parse memory: 2g"},
        {"<domain><memory>1024</memory><devices/></domain>", "No vcpu: <domain>"},
        {"<domain><memory>1024</memory><vcpu>two</vcpu><devices/></domain>", "Failed parse vcpu: two"},
        {"<domain><memory>1024</memory><vcpu>1</vcpu></domain>", "No devices: "},
        {"<domain><memory>1024</memory><vcpu>1</vcpu><devices><disk device='disk'/></devices></domain>", "No source: "},
        {"<domain><memory>1024</memory><vcpu>1</vcpu><devices><disk device='disk'><source type='x'/></disk>"
         "</devices></domain>",
         "No file: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TraceLogCapture log;
        // The level is raised for this row and set to 2 at its end. The checks between are
        // EXPECTs, so a failed row still reaches the reset.
        SetLogLevel(3);
        CVmConfiguration configuration;
        EXPECT_FALSE(readDomainDescription(QString::fromUtf8(row.text), configuration));
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.logged))) << qPrintable(log.text());
        SetLogLevel(2);
    }
}

TEST(DomainDescription, FuzzRegressions)
{
    // Replays the stored inputs through the fuzz target's own function, so an input kept there is
    // tried again with each run of the tests.
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/agent/core/xen/fuzz/regressions"), fuzzDomainDescription);
}
