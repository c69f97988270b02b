// The Xen VM sources end to end through zlv-xenprobe: the SLES source against libvirt's test
// driver (the real libvirt.so.0 and virsh), the XenServer source through the test libxenserver,
// the agent's XML-RPC transport, nginx and the python management API peer, in private network
// and mount namespaces with a tmpfs /dev where the peer plugs its disks.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "agent/core/xen/XenVmProvider.h"
#include "agent/core/xen/tests/XenApiStack.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"

namespace {

// The exit code stays -1 when the probe crashes or runs out of time, so such a run cannot be
// mistaken for one of the codes 0, 1 or 2 that the tests expect.
struct ProbeRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList diskLines() const
    {
        QStringList lines;
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("disk "))
                lines << QString::fromUtf8(line);
        }
        return lines;
    }
};

// Lets an assertion print the whole run with "<< run", so a failure shows the probe's log next to
// the values compared.
std::ostream& operator<<(std::ostream& os, const ProbeRun& run)
{
    return os << "exit " << run.exitCode << "\nstdout: " << run.out.constData() << "\nstderr: " << run.err.constData();
}

// The name is passed as a single argument, whatever characters it holds. The streams are read
// after the wait, so a run that timed out still shows what it had printed by then.
ProbeRun runProbe(const QString& program, const QString& name, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {name});
    ProbeRun run;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The configuration the probe printed before its disk lines.
std::unique_ptr<CVmConfiguration> printedConfiguration(const ProbeRun& run)
{
    auto configuration = std::make_unique<CVmConfiguration>();
    // The newline in the search text makes "disk " count at the start of a line only, so the same
    // letters inside the XML do not cut it short. Without any disk line the whole output is
    // parsed.
    const int disks = run.out.indexOf("\ndisk ");
    EXPECT_EQ(configuration->fromString(QString::fromUtf8(disks < 0 ? run.out : run.out.left(disks))), ZLV_S_OK) << run;
    return configuration;
}

// "disk N SECTORS SHA256" of a disk's bytes as dd reads them.
QString ddLine(int number, const QString& path)
{
    // dd gives a reading of the disk that does not depend on the agent's own readers, in the line
    // format that the probe prints, so the two can be compared as text.
    QProcess dd;
    dd.start(QStringLiteral("dd"), {QStringLiteral("if=") + path, QStringLiteral("bs=1M"), QStringLiteral("status=none")});
    dd.waitForFinished(60000);
    const QByteArray bytes = dd.readAllStandardOutput();
    // Sizes are counted in 512-byte sectors: an image of 2048 KiB has 2097152 bytes, so its line
    // starts "disk 1 4096" when it is the first disk.
    return QStringLiteral("disk %1 %2 %3")
        .arg(number)
        .arg(bytes.size() / 512)
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

QString writeImage(const QString& path, int kib, char seed)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1024, seed);
    // The first two bytes of a 1 KiB block hold its number, low byte first: block 300 starts with
    // 0x2C, 0x01. Blocks that are swapped, lost or read twice thus change the hash, and the seed
    // tells one image from another.
    for (int i = 0; i < kib; ++i) {
        block[0] = char(i);
        block[1] = char(i >> 8);
        file.write(block);
    }
    return path;
}

// The tests look for the agent's log lines in the probe's standard error, so they depend on the
// console log being switched on here.
QProcessEnvironment probeEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ZLV_LOG_LEVEL"), QStringLiteral("3"));
    return environment;
}

// Must match the message printed by createXenVmProvider() byte for byte, since the SLES tests
// compare the whole standard output with it. %1 takes the name.
const char kNotFound[] = "Failed to get the configuration of the virtual machine '%1'.Please contact the Zolvane "
                         "support team for assistance.\n";

}   // namespace

// ---- SLES: libvirt's test driver ----

class SlesSourceTest : public ::testing::Test {
protected:
    // Given to the stopped domain alone, so that a test can ask for it by UUID. libvirt makes up
    // the UUIDs of the other domains.
    static constexpr const char* kUuid = "6695eb01-f6a4-8304-79aa-97f2502e193f";

    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();   // the loop device needs root
        // The two images differ in size and in seed, 4096 sectors of 'f' against 2048 of 'l', so
        // disks returned in the wrong order show up in both the sector count and the hash.
        m_fileDisk = writeImage(m_dir.filePath(QStringLiteral("file.img")), 2048, 'f');
        writeImage(m_dir.filePath(QStringLiteral("loop.img")), 1024, 'l');
        m_loop = std::make_unique<LoopDevice>(m_dir.filePath(QStringLiteral("loop.img")), LoopDevice::ReadOnly);
        ASSERT_TRUE(m_loop->isValid()) << qPrintable(m_loop->error());
        // One node file describes the stopped domain and the running ones together, so a lookup
        // has to choose among several.
        QString domains = domain(QStringLiteral("sles-stopped"), true, kUuid);
        for (const QString& name : runningNames())
            domains += domain(name, false);
        QFile node(m_dir.filePath(QStringLiteral("node.xml")));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        node.write(QStringLiteral("<node>%1</node>").arg(domains).toUtf8());
        node.close();
        m_environment = probeEnvironment();
        m_environment.insert(QStringLiteral("LIBVIRT_DEFAULT_URI"), QStringLiteral("test://") + node.fileName());
        // No libxenserver here: the XenServer source fails to load.
        m_environment.insert(QStringLiteral("LD_LIBRARY_PATH"), m_dir.path());
    }

    // Quotes, spaces, a semicolon and leading dashes: characters that a shell would split or run,
    // that XML needs escaped, or that virsh would take for an option if "--domain" did not stand
    // before the name.
    static QStringList runningNames()
    {
        return {QStringLiteral("sles-running"), QStringLiteral("it's a \"vm\""), QStringLiteral("two words; rm -rf x"),
                QStringLiteral("--help")};
    }

    // The name is escaped because it goes into XML. The arguments are filled in by one arg() call,
    // which does not look for place markers inside the values already inserted.
    QString domain(const QString& name, bool shutOff, const char* uuid = nullptr) const
    {
        // libvirt counts memory in KiB, so 2097152 stands for the 2048 MB the test expects. The
        // run state is written for the stopped domain alone; without it the test driver starts the
        // domain. The CD drive between the two disks must not turn up as a hard disk.
        return QStringLiteral("<domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>"
                              "<name>%1</name>%2<memory>2097152</memory><vcpu>2</vcpu><os><type>hvm</type></os>"
                              "<devices><disk type='file' device='disk'><source file='%3'/><target dev='xvda'/></disk>"
                              "<disk type='file' device='cdrom'><target dev='hdc'/></disk>"
                              "<disk type='block' device='disk'><source dev='%4'/><target dev='xvdb'/></disk>"
                              "<interface type='bridge'><source bridge='xenbr0'/></interface>"
                              "<interface type='network'><source network='default'/></interface></devices>%5</domain>")
            .arg(name.toHtmlEscaped(), uuid ? QStringLiteral("<uuid>%1</uuid>").arg(QLatin1String(uuid)) : QString(),
                 m_fileDisk, m_loop->path(), shutOff ? QStringLiteral("<test:runstate>5</test:runstate>") : QString());
    }

    QTemporaryDir m_dir;
    QString m_fileDisk;
    // Declared after m_dir and so destroyed before it: the loop device is let go while its image
    // file still exists.
    std::unique_ptr<LoopDevice> m_loop;
    QProcessEnvironment m_environment;
};

TEST_F(SlesSourceTest, TheShutOffDomainByNameOrUuid)
{
    // findDefinedDomain() compares the wanted text with both the name and the UUID, so the two
    // spellings must give identical results.
    for (const QString& name : {QStringLiteral("sles-stopped"), QString::fromLatin1(kUuid)}) {
        SCOPED_TRACE(name.toStdString());
        const ProbeRun run = runProbe(QStringLiteral(ZLV_XENPROBE), name, m_environment);
        // Fatal, because the checks below read a configuration that a failed run does not print.
        ASSERT_EQ(run.exitCode, 0) << run;
        const auto configuration = printedConfiguration(run);
        CVmHardware* hardware = configuration->getVmHardwareList();
        ASSERT_NE(hardware, nullptr);
        EXPECT_EQ(hardware->getCpu()->getNumber(), 2u);
        EXPECT_EQ(hardware->getMemory()->getRamSize(), 2048u);
        ASSERT_EQ(hardware->m_lstHdd.size(), 2);
        EXPECT_EQ(hardware->m_lstHdd[0]->getSystemName(), m_fileDisk);
        EXPECT_EQ(hardware->m_lstHdd[1]->getSystemName(), m_loop->path());
        ASSERT_EQ(hardware->m_lstNetworkAdapter.size(), 2);
        // The adapters follow the order of the XML: the bridge interface comes first and reads as
        // type 2, the network interface second and reads as 0.
        EXPECT_EQ(hardware->m_lstNetworkAdapter[0]->getEmulatedType(), 2);
        EXPECT_EQ(hardware->m_lstNetworkAdapter[1]->getEmulatedType(), 0);
        // Every byte through the virtual computer, the read-only loop device included.
        EXPECT_EQ(run.diskLines(), QStringList({ddLine(1, m_fileDisk), ddLine(2, m_loop->path())}));
        // The closing line shows that libvirt's way ran to its end. RunCommand() logs its command
        // line, so the absence of "virsh" shows that the fallback was not used.
        EXPECT_TRUE(run.err.contains("Disconnected from hypervisor")) << run;
        EXPECT_FALSE(run.err.contains("virsh")) << run;
    }
}

// Without a hypervisor for libvirt's own connection, virsh (on its own URI) describes the domain
// and shows it shut off.
TEST_F(SlesSourceTest, VirshServesWhenLibvirtCannotConnect)
{
    // This variable is read by virsh and not by the library, so the two ways can be given
    // different hypervisors. The value has to be copied before the next line removes its origin.
    m_environment.insert(QStringLiteral("VIRSH_DEFAULT_CONNECT_URI"), m_environment.value(QStringLiteral("LIBVIRT_DEFAULT_URI")));
    m_environment.remove(QStringLiteral("LIBVIRT_DEFAULT_URI"));
    const ProbeRun run = runProbe(QStringLiteral(ZLV_XENPROBE), QStringLiteral("sles-stopped"), m_environment);
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains("No connection to hypervisor")) << run;
    // This is RunCommand()'s log line, with the arguments joined by spaces. A return of 0 shows
    // that the state really came from dominfo.
    EXPECT_TRUE(run.err.contains("Exec: 'virsh dominfo --domain sles-stopped'. return 0")) << run;
    EXPECT_EQ(printedConfiguration(run)->getVmHardwareList()->m_lstHdd.size(), 2);
    EXPECT_EQ(run.diskLines(), QStringList({ddLine(1, m_fileDisk), ddLine(2, m_loop->path())}));
}

// A running domain is no defined one for libvirt; virsh then describes it and shows it running.
// Each name reaches virsh whole, as one argument.
TEST_F(SlesSourceTest, RunningDomainsAreRefusedWhateverTheirNames)
{
    for (const QString& name : runningNames()) {
        SCOPED_TRACE(name.toStdString());
        const ProbeRun run = runProbe(QStringLiteral(ZLV_XENPROBE), name, m_environment);
        EXPECT_EQ(run.exitCode, 1) << run;
        // The message ends with a space before the line break, and the name must appear in it
        // unchanged.
        EXPECT_TRUE(run.err.contains(QStringLiteral("VM '%1' is not stopped \n").arg(name).toUtf8())) << run;
        // Proves that the XenServer source was tried after the SLES source had refused the domain.
        EXPECT_TRUE(run.err.contains("Failed to load libxenserver.so.1")) << run;
        // Compared as a whole, so a probe that printed a configuration or a disk line before
        // giving up would fail here.
        EXPECT_EQ(run.out, QString::fromLatin1(kNotFound).arg(name).toUtf8());
    }
}

TEST_F(SlesSourceTest, AnUnknownNameFindsNothing)
{
    const ProbeRun run = runProbe(QStringLiteral(ZLV_XENPROBE), QStringLiteral("no-such-vm"), m_environment);
    EXPECT_EQ(run.exitCode, 1) << run;
    // libvirtDescription() and virshDescription() log the same text, so this line tells that the
    // lookup failed but not which of the two ways said so.
    EXPECT_TRUE(run.err.contains("Failed to get vm configuration for 'no-such-vm'")) << run;
    EXPECT_EQ(run.out, QString::fromLatin1(kNotFound).arg(QStringLiteral("no-such-vm")).toUtf8());
}

// ---- XenServer: the management API behind nginx ----

namespace {

// The login helper prints this reference and the peer's table holds it as the session. Its text is
// distinctive so that a test can search the log for it.
const char kSession[] = "OpaqueRef:zlv-secret-session-7d41";

// A VM record as the management API returns it, with 64-bit numbers as strings. The memory is in
// bytes: 1073741824 / 1048576 gives the 1024 MB expected of the halted VM.
QJsonObject vm(const QString& uuid, const QString& label, const QString& state, const QJsonArray& vbds,
               const QJsonArray& vifs = QJsonArray(), bool dom0 = false)
{
    return QJsonObject{{QStringLiteral("uuid"), uuid},
                       {QStringLiteral("name_label"), label},
                       {QStringLiteral("power_state"), state},
                       {QStringLiteral("memory_dynamic_max"), QStringLiteral("1073741824")},
                       {QStringLiteral("VCPUs_max"), QStringLiteral("4")},
                       {QStringLiteral("HVM_boot_policy"), QStringLiteral("BIOS order")},
                       {QStringLiteral("is_control_domain"), dom0},
                       {QStringLiteral("VBDs"), vbds},
                       {QStringLiteral("VIFs"), vifs}};
}

QJsonObject vbd(const QString& type, const QString& vdi, const QString& device = QString())
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("VDI"), vdi}, {QStringLiteral("userdevice"), device}};
}

// plugFails marks an image whose plug the peer is to refuse, which the xs-badplug row relies on.
QJsonObject vdi(const QString& uuid, const QString& image, bool plugFails = false)
{
    return QJsonObject{{QStringLiteral("uuid"), uuid}, {QStringLiteral("image"), image}, {QStringLiteral("plug_fails"), plugFails}};
}

// The comparison yields 0 or 1, so a call adds one when its method matches. The names are compared
// whole: "VBD.plug" does not count "VBD.unplug".
int count(const QJsonArray& journal, const QString& method)
{
    int n = 0;
    for (const QJsonValue& call : journal)
        n += call.toObject().value(QStringLiteral("method")).toString() == method;
    return n;
}

}   // namespace

class XenServerSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        // A private /dev: the peer's plugs link their devices there.
        m_dev = std::make_unique<PrivateTmpfs>("/dev", "mode=0755");
        ASSERT_TRUE(m_dev->error().isEmpty()) << qPrintable(m_dev->error());
        // The new tmpfs hides the host's device nodes, while the programs started by the tests
        // still need these. They are Linux's memory devices, character devices with major number
        // 1.
        const struct {
            const char* path;
            unsigned minor;
        } nodes[] = {{"/dev/null", 3}, {"/dev/zero", 5}, {"/dev/random", 8}, {"/dev/urandom", 9}};
        for (const auto& node : nodes)
            ASSERT_EQ(mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)), 0) << node.path;

        // The probe beside its login helper, and a "python" that runs it.
        m_bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(m_bin);
        m_probe = m_bin + QStringLiteral("/zlv-xenprobe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZLV_XENPROBE), m_probe));
        // The helper prints two spaces before the reference and an extra blank line after it, so
        // the source has to get the bare reference out of padded output.
        writeScript(m_bin + QStringLiteral("/xenapi_login"), QStringLiteral("print('  %1\\n')\n").arg(QLatin1String(kSession)));
        // Found before any system "python", because probe() puts this folder at the front of PATH.
        // "$@" passes the arguments on unsplit.
        writeScript(m_bin + QStringLiteral("/python"), QStringLiteral("#!/bin/sh\nexec python3 \"$@\"\n"));

        // 1536 and 512 KiB, so 3072 and 1024 sectors: the disks differ in size as well as in
        // content.
        m_images = QStringList{writeImage(m_dir.filePath(QStringLiteral("vdi1.img")), 1536, '1'),
                    writeImage(m_dir.filePath(QStringLiteral("vdi2.img")), 512, '2')};
        // The records refer to one another by reference: a VM to its VBDs and VIFs, a VBD to its
        // VDI, a VIF to its network. xs-halted mixes two usable disks with a CD and with a VBD
        // whose VDI is not in the table. xs-badplug has a good disk before the one that fails, so
        // its first attachment must be undone. The control domain already holds xvda.
        m_table = QJsonObject{
            {QStringLiteral("session"), QString::fromLatin1(kSession)},
            {QStringLiteral("vms"),
             QJsonObject{
                 {QStringLiteral("OpaqueRef:dom0"), vm(QStringLiteral("dom0-uuid"), QStringLiteral("Control domain"),
                                                       QStringLiteral("Running"), {QStringLiteral("OpaqueRef:vbd-root")},
                                                       {}, true)},
                 {QStringLiteral("OpaqueRef:halted"),
                  vm(QStringLiteral("0b7e4c2a-halted"), QStringLiteral("xs-halted"), QStringLiteral("Halted"),
                     {QStringLiteral("OpaqueRef:vbd-1"), QStringLiteral("OpaqueRef:vbd-cd"), QStringLiteral("OpaqueRef:vbd-2"),
                      QStringLiteral("OpaqueRef:vbd-lost")},
                     {QStringLiteral("OpaqueRef:vif-pool"), QStringLiteral("OpaqueRef:vif-bridge")})},
                 {QStringLiteral("OpaqueRef:paused"), vm(QStringLiteral("5d1f-paused"), QStringLiteral("xs-paused"),
                                                         QStringLiteral("Paused"), {QStringLiteral("OpaqueRef:vbd-1")})},
                 {QStringLiteral("OpaqueRef:badplug"),
                  vm(QStringLiteral("9a2c-badplug"), QStringLiteral("xs-badplug"), QStringLiteral("Halted"),
                     {QStringLiteral("OpaqueRef:vbd-1"), QStringLiteral("OpaqueRef:vbd-bad")}, {QStringLiteral("OpaqueRef:vif-pool")})},
             }},
            {QStringLiteral("vbds"),
             QJsonObject{{QStringLiteral("OpaqueRef:vbd-root"), vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-root"), QStringLiteral("xvda"))},
                         {QStringLiteral("OpaqueRef:vbd-1"), vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-1"), QStringLiteral("0"))},
                         {QStringLiteral("OpaqueRef:vbd-cd"), vbd(QStringLiteral("CD"), QStringLiteral("OpaqueRef:vdi-iso"), QStringLiteral("3"))},
                         {QStringLiteral("OpaqueRef:vbd-2"), vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-2"), QStringLiteral("1"))},
                         {QStringLiteral("OpaqueRef:vbd-lost"), vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-gone"), QStringLiteral("2"))},
                         {QStringLiteral("OpaqueRef:vbd-bad"), vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-bad"), QStringLiteral("1"))}}},
            {QStringLiteral("vdis"),
             QJsonObject{{QStringLiteral("OpaqueRef:vdi-root"), vdi(QStringLiteral("vdi-root-uuid"), QStringLiteral("/nonexistent"))},
                         {QStringLiteral("OpaqueRef:vdi-1"), vdi(QStringLiteral("vdi-1-uuid"), m_images[0])},
                         {QStringLiteral("OpaqueRef:vdi-2"), vdi(QStringLiteral("vdi-2-uuid"), m_images[1])},
                         {QStringLiteral("OpaqueRef:vdi-iso"), vdi(QStringLiteral("vdi-iso-uuid"), QStringLiteral("/nonexistent"))},
                         {QStringLiteral("OpaqueRef:vdi-bad"), vdi(QStringLiteral("vdi-bad-uuid"), m_images[1], true)}}},
            {QStringLiteral("vifs"),
             QJsonObject{{QStringLiteral("OpaqueRef:vif-pool"), QJsonObject{{QStringLiteral("network"), QStringLiteral("OpaqueRef:net-pool")}}},
                         {QStringLiteral("OpaqueRef:vif-bridge"), QJsonObject{{QStringLiteral("network"), QStringLiteral("OpaqueRef:net-bridge")}}}}},
            {QStringLiteral("networks"),
             QJsonObject{{QStringLiteral("OpaqueRef:net-pool"), QJsonObject{{QStringLiteral("bridge"), QStringLiteral("xapi1")}}},
                         {QStringLiteral("OpaqueRef:net-bridge"), QJsonObject{{QStringLiteral("bridge"), QStringLiteral("xenbr0")}}}}},
        };
    }

    void writeScript(const QString& path, const QString& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Closed before the script is run: the text is then on file, and Linux refuses to execute
        // a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The probe on the table's VMs with the given library.
    ProbeRun probe(const QString& name, const char* libraryFolder = ZLV_FAKE_XENSERVER_DIR)
    {
        // The stack is started anew for each probe, so changes a test made to m_table take effect
        // and the journal covers this run alone. EXPECT is used because ASSERT would return
        // without a value, which this function does not allow.
        EXPECT_TRUE(m_stack.start(m_table)) << qPrintable(m_stack.error());
        QProcessEnvironment environment = probeEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromUtf8(libraryFolder));
        environment.insert(QStringLiteral("PATH"), m_bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        // The server's certificate is its own authority, so the probe must be told to trust it.
        environment.insert(QStringLiteral("ZLV_XENAPI_CA_FILE"), m_stack.caFile());
        // The SLES source finds nothing first: an empty test hypervisor.
        QFile node(m_dir.filePath(QStringLiteral("node.xml")));
        EXPECT_TRUE(node.open(QIODevice::WriteOnly));
        node.write("<node/>");
        node.close();
        environment.insert(QStringLiteral("LIBVIRT_DEFAULT_URI"), QStringLiteral("test://") + node.fileName());
        return runProbe(m_probe, name, environment);
    }

    // The devices the peer's plugs linked and no unplug removed.
    static QStringList pluggedDevices()
    {
        QStringList links;
        // QDir::System also lists links whose target is gone, so a device left behind is found
        // even without its image. The link test then leaves out plain files, such as those that
        // stand in for this host's devices when the names run out.
        for (const QFileInfo& entry : QDir(QStringLiteral("/dev")).entryInfoList({QStringLiteral("xvd*")}, QDir::System | QDir::Files)) {
            if (entry.isSymLink())
                links << entry.fileName();
        }
        return links;
    }

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order: the stack stops its peer and nginx first, while the
    // private /dev is still mounted, and the folder with the images goes last.
    std::unique_ptr<PrivateTmpfs> m_dev;
    XenApiStack m_stack;
    QString m_bin;
    QString m_probe;
    QStringList m_images;
    QJsonObject m_table;
};

// Follows one VM through its whole life as a source. The configuration and the disk hashes show
// that it was described and read correctly; the journal and /dev show that the attachments were
// read-only and were undone.
TEST_F(XenServerSourceTest, AHaltedVmIsDescribedAttachedReadOnlyAndDetached)
{
    const ProbeRun run = probe(QStringLiteral("xs-halted"));
    ASSERT_EQ(run.exitCode, 0) << run;
    const auto configuration = printedConfiguration(run);
    CVmHardware* hardware = configuration->getVmHardwareList();
    ASSERT_NE(hardware, nullptr);
    // 1073741824 bytes / 1048576 = 1024 MB.
    EXPECT_EQ(hardware->getMemory()->getRamSize(), 1024u);
    EXPECT_EQ(hardware->getCpu()->getNumber(), 4u);
    // The CD and the disk whose image cannot be named are no hard disks.
    ASSERT_EQ(hardware->m_lstHdd.size(), 2);
    EXPECT_EQ(hardware->m_lstHdd[0]->getSystemName(), QStringLiteral("vdi-1-uuid"));
    // The first free name is xvdd. The second disk gets xvde, so its search must see the name the
    // first attachment has just taken.
    EXPECT_EQ(hardware->m_lstHdd[0]->getUserFriendlyName(), QStringLiteral("xvdd"));
    EXPECT_EQ(hardware->m_lstHdd[1]->getSystemName(), QStringLiteral("vdi-2-uuid"));
    EXPECT_EQ(hardware->m_lstHdd[1]->getUserFriendlyName(), QStringLiteral("xvde"));
    ASSERT_EQ(hardware->m_lstNetworkAdapter.size(), 2);
    EXPECT_EQ(hardware->m_lstNetworkAdapter[0]->getEmulatedType(), 0);   // xapi1
    EXPECT_EQ(hardware->m_lstNetworkAdapter[1]->getEmulatedType(), 2);   // xenbr0
    EXPECT_EQ(configuration->getVmSettings()->getVmRuntimeOptions()->getSystemFlags(), QStringLiteral("HVM"));
    // The disk with the unknown VDI leaves no gap: the disks are numbered 1 and 2, with 3072 and
    // 1024 sectors.
    EXPECT_EQ(run.diskLines(), QStringList({ddLine(1, m_images[0]), ddLine(2, m_images[1])}));

    // Read after the probe has ended, so the calls that detach the disks are in it too.
    const QJsonArray journal = m_stack.journal();
    for (const QJsonValue& call : journal) {
        const QJsonObject object = call.toObject();
        // The peer adds this key to a call whose session is invalid, so its absence means that the
        // call carried the right one.
        EXPECT_FALSE(object.contains(QStringLiteral("session"))) << "a call without the session";
        if (object.value(QStringLiteral("method")).toString() == QLatin1String("VBD.create")) {
            // The VBD record is the first argument of the call, and its mode is what keeps the
            // control domain from writing to the image.
            EXPECT_EQ(object.value(QStringLiteral("args")).toArray().first().toObject().value(QStringLiteral("mode")).toString(),
                      QStringLiteral("RO"));
        }
    }
    // Two usable disks make two of each call. The CD and the VBD without a VDI must not reach
    // VBD.create.
    EXPECT_EQ(count(journal, QStringLiteral("VBD.create")), 2);
    EXPECT_EQ(count(journal, QStringLiteral("VBD.plug")), 2);
    EXPECT_EQ(count(journal, QStringLiteral("VBD.unplug")), 2);
    EXPECT_EQ(count(journal, QStringLiteral("VBD.destroy")), 2);
    EXPECT_EQ(count(journal, QStringLiteral("session.logout")), 2);
    EXPECT_TRUE(pluggedDevices().isEmpty()) << qPrintable(pluggedDevices().join(' '));
    EXPECT_TRUE(run.err.contains("All Hdds successfully detached 2")) << run;
    // Looks for a middle part of the reference, so that a log line showing it without its prefix
    // or its end is caught as well.
    EXPECT_FALSE(run.err.contains("zlv-secret-session")) << "the session reference was logged";
}

TEST_F(XenServerSourceTest, VmsThatCannotBeAttachedLeaveNothingBehind)
{
    // A row gives the name, the start of standard output, a log line and whether all device names
    // are taken first. The paused VM is asked for by UUID, the others by name. The xs-halted row
    // must stay last, because the names it takes remain in /dev and in m_table.
    const struct {
        const char* name;
        const char* message;   // standard output
        const char* logged;
        bool takeAllNames;
    } rows[] = {
        {"5d1f-paused", "The virtual machine '5d1f-paused' is not stopped. Stop the virtual machine, and try again.\n",
         "VM is not stopped. state 1.", false},
        {"xs-missing", "The virtual machine 'xs-missing' could not be found. Make sure that the virtual machine with "
                       "the specified name or UUID exists and try again.\n",
         "Failed to get vm configuration for 'xs-missing'", false},
        {"xs-badplug", "Failed to attach the hard drive of the virtual machine 'xs-badplug' to the server.\n",
         "Failed to plug-in vbd on dom0", false},
        {"xs-halted", "Failed to attach the hard drive of the virtual machine 'xs-halted' to the server.\n",
         "Failed to generate device name", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.takeAllNames) {
            // xvdd to xvdm are devices of this host; xvdn to xvdz are the control domain's.
            QJsonObject vbds = m_table.value(QStringLiteral("vbds")).toObject();
            QJsonObject vms = m_table.value(QStringLiteral("vms")).toObject();
            QJsonObject dom0 = vms.value(QStringLiteral("OpaqueRef:dom0")).toObject();
            QJsonArray dom0Vbds = dom0.value(QStringLiteral("VBDs")).toArray();
            // The 23 names from xvdd to xvdz are taken in two ways, 10 as files in /dev and 13 as
            // VBDs of the control domain. A search that looked in just one of the two places would
            // still find a free name.
            for (char letter = 'd'; letter <= 'z'; ++letter) {
                const QString name = QStringLiteral("xvd") + QLatin1Char(letter);
                if (letter <= 'm') {
                    // An empty plain file is enough to make the name taken, and pluggedDevices()
                    // does not count it since it is not a link.
                    QFile(QStringLiteral("/dev/") + name).open(QIODevice::WriteOnly);
                } else {
                    vbds.insert(QStringLiteral("OpaqueRef:vbd-") + name, vbd(QStringLiteral("Disk"), QStringLiteral("OpaqueRef:vdi-root"), name));
                    dom0Vbds.append(QStringLiteral("OpaqueRef:vbd-") + name);
                }
            }
            // QJsonObject values are copies, so the changes are written back from the inside out:
            // the VBD list into dom0, dom0 into the VMs, and those into m_table.
            dom0.insert(QStringLiteral("VBDs"), dom0Vbds);
            vms.insert(QStringLiteral("OpaqueRef:dom0"), dom0);
            m_table.insert(QStringLiteral("vms"), vms);
            m_table.insert(QStringLiteral("vbds"), vbds);
        }
        const ProbeRun run = probe(QString::fromLatin1(row.name));
        EXPECT_EQ(run.exitCode, 1) << run;
        // Compares the beginning only, because createXenVmProvider() prints its own message after
        // the source's.
        EXPECT_TRUE(run.out.startsWith(row.message)) << run;
        EXPECT_TRUE(run.err.contains(row.logged)) << run;
        const QJsonArray journal = m_stack.journal();
        // Holds as 0 = 0 for the VMs that are turned down before anything is attached, and
        // requires a destroy for every create otherwise.
        EXPECT_EQ(count(journal, QStringLiteral("VBD.create")), count(journal, QStringLiteral("VBD.destroy")));
        // A plug that failed has no unplug. For xs-badplug, 2 plugs less the failed one leave 1
        // unplug, that of the good first disk. The QByteArray makes this a comparison of text, not
        // of pointers.
        EXPECT_EQ(count(journal, QStringLiteral("VBD.plug")) - (row.name == QByteArray("xs-badplug") ? 1 : 0),
                  count(journal, QStringLiteral("VBD.unplug")));
        EXPECT_TRUE(pluggedDevices().isEmpty()) << qPrintable(pluggedDevices().join(' '));
    }
}

TEST_F(XenServerSourceTest, ALibraryWithoutAFunctionEndsTheSourceWithItsThrow)
{
    // This library folder holds a variant without one of the functions the loader asks for.
    const ProbeRun run = probe(QStringLiteral("xs-halted"), ZLV_FAKE_XENSERVER_NOHVM_DIR);
    // The loader throws an int, which createXenVmProvider() lets pass. The probe reports it with
    // exit code 2, apart from the 1 it uses when no virtual machine is found.
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_TRUE(run.out.contains("thrown 2")) << run;
    EXPECT_TRUE(run.err.contains("Unable to get symbol xen_vm_get_hvm_boot_policy")) << run;
    // The symbols are resolved before any disk is attached, so the throw leaves nothing to undo on
    // the control domain.
    EXPECT_EQ(count(m_stack.journal(), QStringLiteral("VBD.create")), 0);
}
