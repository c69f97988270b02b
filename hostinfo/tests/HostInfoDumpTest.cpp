// The test driver on this machine: the document is well-formed, holds every section and list,
// round-trips, and its processor, memory and system sections agree with /proc, cpuid, uname and
// lsb_release.
#include "hostinfo/CpuFeatures.h"
#include "platform/models/CHostHardwareInfo.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Tests the built driver from outside: dump() runs it as a separate program and hands back its
// exit code, standard output and standard error. The fixture's document() builds on that for the
// tests that read the XML; it checks and parses the output and leaves the raw text in m_text for
// the round trip. sectionText() and cpuWord() then pick single fields out of the parsed document,
// while leafRegister() and the saved /proc/cpuinfo supply the expected values. Tests that need
// standard error or the exit code call dump() directly.
SandboxResult dump(const QStringList& arguments)
{
    return runTool(QStringLiteral(HOSTINFO_DUMP), arguments);
}

// Looks two levels below the root. QDom answers a lookup on a null element with another null
// element, so a missing section or field ends as empty text and not as a crash.
QString sectionText(const QDomDocument& doc, const QString& section, const QString& field)
{
    return doc.documentElement().firstChildElement(section).firstChildElement(field).text();
}

// The feature words stand in the document as decimal numbers, so the conversion uses base 10. A
// missing field reads as 0.
quint32 cpuWord(const QDomDocument& doc, const char* field)
{
    return sectionText(doc, QStringLiteral("Cpu"), QString::fromLatin1(field)).toUInt();
}

// One register of this machine's leaf, as the cpuid tool reads it.
quint32 leafRegister(const QString& cpuidText, quint32 leaf, quint32 subLeaf, const char* reg)
{
    // Leaf and sub-leaf are padded to the tool's column widths: leaf 7, sub-leaf 0 becomes
    // "0x00000007 0x00:". The multiline option lets ^ match at every line, and since the dot stops
    // at a line end, the register is taken from the same line as its leaf.
    const QRegularExpression line(QStringLiteral("^\\s*0x%1 0x%2:.*\\b%3=0x([0-9a-f]{8})")
                                      .arg(leaf, 8, 16, QLatin1Char('0'))
                                      .arg(subLeaf, 2, 16, QLatin1Char('0'))
                                      .arg(QLatin1String(reg)),
                                  QRegularExpression::MultilineOption);
    // No matching line gives an empty capture and so 0; a leaf that the tool does not print counts
    // as one without features.
    return line.match(cpuidText).captured(1).toUInt(nullptr, 16);
}

class HostInfoDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works without
        // the directory or the processor text.
        ASSERT_TRUE(m_dir.isValid());
        m_cpuinfo = QString::fromLatin1(readFile(QStringLiteral("/proc/cpuinfo")));
        ASSERT_FALSE(m_cpuinfo.isEmpty());
    }
    // Runs the driver, checks the document with xmllint and parses it.
    QDomDocument document(const QStringList& arguments)
    {
        const SandboxResult result = dump(arguments);
        // The checks here are EXPECT, since gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns a document. After a failed run the remaining
        // steps still execute and a possibly empty document comes back.
        EXPECT_TRUE(result.ok()) << result;
        // xmllint reads a file, so the output is saved first. A second call in the same test
        // overwrites it.
        const QString path = m_dir.filePath(QStringLiteral("inventory.xml"));
        EXPECT_TRUE(writeFile(path, result.out));
        EXPECT_TRUE(toolSucceeds(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}));
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(result.out));
        // Keeps the text as the driver printed it, because writing the QDomDocument out again
        // could change the formatting that the round trip compares.
        m_text = QString::fromUtf8(result.out);
        return doc;
    }

    QTemporaryDir m_dir;
    QString m_cpuinfo;
    // Output of the latest document() call; empty until then.
    QString m_text;
};

TEST_F(HostInfoDumpTest, ProcessorMemoryAndSystem)
{
    // Bits 23, 24 and 25 together: 0x800000 + 0x1000000 + 0x2000000. The feature word tests below
    // select the processor section alone with the middle one.
    const QDomDocument doc = document({QStringLiteral("--mask"), QStringLiteral("0x3800000")});

    // Only the first match is used, which is the first processor's line. simplified() drops the
    // blank after the colon and folds runs of blanks, so the document is expected to hold the name
    // in that form.
    const QRegularExpression modelName(QStringLiteral("^model name\\s*:([^\\n]*)$"), QRegularExpression::MultilineOption);
    EXPECT_EQ(sectionText(doc, "Cpu", "Model"), modelName.match(m_cpuinfo).captured(1).simplified());
    // One "processor" line stands for each logical processor. The match must begin a line and end
    // in the tab, so the word elsewhere in the text is not counted.
    EXPECT_EQ(sectionText(doc, "Cpu", "Number").toInt(), m_cpuinfo.count(QRegularExpression(QStringLiteral("(^|\\n)processor\\t"))));
    EXPECT_EQ(sectionText(doc, "Cpu", "Mode"), QStringLiteral("1"));
    EXPECT_EQ(sectionText(doc, "Cpu", "VtxMode"), QStringLiteral("0")) << "no hypervisor driver here";

    const QString memTotal = QRegularExpression(QStringLiteral("MemTotal:\\s*(\\d+) kB"))
                                 .match(QString::fromLatin1(readFile(QStringLiteral("/proc/meminfo"))))
                                 .captured(1);
    // /proc/meminfo counts in kB and the document in MiB, rounded down: 16318412 kB is expected as
    // 15935.
    EXPECT_EQ(sectionText(doc, "MemorySettings", "HostRamSize").toULongLong(), memTotal.toULongLong() / 1024);
    EXPECT_EQ(sectionText(doc, "MemorySettings", "MinVmMemory"), QStringLiteral("4"));
    EXPECT_EQ(sectionText(doc, "MemorySettings", "MaxVmMemory"), QStringLiteral("131072"));

    const QString release = toolOutput(QStringLiteral("uname"), {QStringLiteral("-r")}).trimmed();
    const QString description = toolOutput(QStringLiteral("lsb_release"), {QStringLiteral("-ds")}).trimmed();
    // The two-argument arg() fills both places in one pass, so a percent sign in the description
    // cannot be taken for a place marker.
    EXPECT_EQ(sectionText(doc, "OsVersion", "StringPresentation"), QStringLiteral("%1 (%2)").arg(description, release));
    EXPECT_EQ(sectionText(doc, "OsVersion", "OsType"), QStringLiteral("1"));
    // "5.15.0-91-generic" splits into "5", "15" and "0-91-generic". value() returns an empty
    // string for a part that is not there, which converts to 0.
    const QStringList numbers = release.split(QLatin1Char('.'));
    EXPECT_EQ(sectionText(doc, "OsVersion", "Major"), QString::number(numbers.value(0).toUInt()));
    EXPECT_EQ(sectionText(doc, "OsVersion", "Minor"), QString::number(numbers.value(1).toUInt()));
    // The third part may carry a suffix, which toUInt() would refuse as a whole, so only its
    // leading digits count: "0-91-generic" gives 0.
    EXPECT_EQ(sectionText(doc, "OsVersion", "SubMinor").toUInt(),
              QRegularExpression(QStringLiteral("^\\d+")).match(numbers.value(2)).captured().toUInt());
    EXPECT_EQ(sectionText(doc, "OsVersion", "OsArchitecture"), QStringLiteral("64"));
    EXPECT_EQ(sectionText(doc, "OsVersion", "KernelArchitecture"), QStringLiteral("64"));
}

// The default feature set of a machine without the driver (HVT word 3), as written down for
// each vendor, restricted by this processor's raw leaves.
TEST_F(HostInfoDumpTest, FeatureWordsAreTheDefaultsThisProcessorHas)
{
    const QDomDocument doc = document({QStringLiteral("--mask"), QStringLiteral("0x1000000")});
    const QString raw = toolOutput(QStringLiteral("cpuid"), {QStringLiteral("-r"), QStringLiteral("-1")});
    const bool amd = m_cpuinfo.contains(QStringLiteral("AuthenticAMD"));
    const quint32 features = 0x0F8BFBFD;
    // On AMD this word also repeats bits of leaf 1's EDX, hence the part taken from features:
    // 0x0F8BFBFD & 0x183F3FF is 0x0183F3FD, and the whole set comes to 0xCBD3FBFD. Elsewhere only
    // bits 20 and 27 are offered, the nx and rdtscp rows of the next test.
    const quint32 ext1Edx = amd ? (0x800 | 0x08100000 | 0xC2400000 | (features & 0x183F3FF)) : 0x08100000;
    // The low byte of this leaf's EAX is the number of physical address bits.
    const quint32 hostPhysical = leafRegister(raw, 0x80000008, 0, "eax") & 0xFF;

    EXPECT_EQ(cpuWord(doc, "FEATURES"), features & leafRegister(raw, 1, 0, "edx"));
    EXPECT_EQ(cpuWord(doc, "EXT_FEATURES"), 0x76F8322Bu & leafRegister(raw, 1, 0, "ecx"));
    EXPECT_EQ(cpuWord(doc, "EXT_80000001_ECX"), (amd ? 0x1064u : 0u) & leafRegister(raw, 0x80000001, 0, "ecx"));
    // Bit 11 is let through whatever the raw register says. This matters only on AMD, since the
    // other expected set does not hold that bit.
    EXPECT_EQ(cpuWord(doc, "EXT_80000001_EDX"), ext1Edx & (leafRegister(raw, 0x80000001, 0, "edx") | 0x800));
    EXPECT_EQ(cpuWord(doc, "EXT_80000007_EDX"), 0x100u & leafRegister(raw, 0x80000007, 0, "edx"));
    // The width is capped at 40 and not masked like the feature words: a processor with 48 bits
    // shows 40, one with 39 shows 39.
    EXPECT_EQ(cpuWord(doc, "EXT_80000008_EAX"), qMin(40u, hostPhysical));
    EXPECT_EQ(cpuWord(doc, "EXT_00000007_EBX"), 0x803B9u & leafRegister(raw, 7, 0, "ebx"));
    // The xsaveopt bit is in sub-leaf 1 of this leaf; the other words come from sub-leaf 0.
    EXPECT_EQ(cpuWord(doc, "EXT_0000000D_EAX"), 1u & leafRegister(raw, 0xD, 1, "eax"));
}

// Every feature the kernel lists is in the inventory. Not the other way round: the kernel hides
// features it does not use although the processor reports them (MTRR, SMEP, FSGSBASE, ABM under
// some hypervisors); the raw leaves are compared with cpuid's above.
TEST_F(HostInfoDumpTest, FeatureWordsHoldEveryFlagTheKernelLists)
{
    const QDomDocument doc = document({QStringLiteral("--mask"), QStringLiteral("0x1000000")});
    const QRegularExpression flagsLine(QStringLiteral("^flags\\s*:([^\\n]*)$"), QRegularExpression::MultilineOption);
    // The blank after the colon would otherwise give an empty first entry. Splitting into whole
    // names also keeps "sse" from being found inside "sse2" or "ssse3".
    const QStringList flags = flagsLine.match(m_cpuinfo).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(flags.isEmpty());
    // Ties a field of the document and a bit in it to the kernel's name for the feature, which can
    // differ from the usual one: "pni" is SSE3.
    const struct {
        const char* word;
        int bit;
        const char* flag;
    } rows[] = {
        {"FEATURES", 0, "fpu"},        {"FEATURES", 2, "de"},           {"FEATURES", 3, "pse"},
        {"FEATURES", 4, "tsc"},        {"FEATURES", 5, "msr"},          {"FEATURES", 6, "pae"},
        {"FEATURES", 7, "mce"},        {"FEATURES", 8, "cx8"},          {"FEATURES", 9, "apic"},
        {"FEATURES", 11, "sep"},       {"FEATURES", 12, "mtrr"},        {"FEATURES", 13, "pge"},
        {"FEATURES", 14, "mca"},       {"FEATURES", 15, "cmov"},        {"FEATURES", 16, "pat"},
        {"FEATURES", 17, "pse36"},     {"FEATURES", 19, "clflush"},     {"FEATURES", 23, "mmx"},
        {"FEATURES", 24, "fxsr"},      {"FEATURES", 25, "sse"},         {"FEATURES", 26, "sse2"},
        {"EXT_FEATURES", 0, "pni"},    {"EXT_FEATURES", 1, "pclmulqdq"}, {"EXT_FEATURES", 9, "ssse3"},
        {"EXT_FEATURES", 12, "fma"},   {"EXT_FEATURES", 13, "cx16"},    {"EXT_FEATURES", 19, "sse4_1"},
        {"EXT_FEATURES", 20, "sse4_2"}, {"EXT_FEATURES", 22, "movbe"},  {"EXT_FEATURES", 23, "popcnt"},
        {"EXT_FEATURES", 26, "xsave"}, {"EXT_FEATURES", 28, "avx"},     {"EXT_FEATURES", 29, "f16c"},
        {"EXT_FEATURES", 30, "rdrand"}, {"EXT_80000001_ECX", 5, "abm"}, {"EXT_80000001_ECX", 6, "sse4a"},
        {"EXT_80000001_EDX", 20, "nx"}, {"EXT_80000001_EDX", 27, "rdtscp"},
        {"EXT_00000007_EBX", 0, "fsgsbase"}, {"EXT_00000007_EBX", 3, "bmi1"}, {"EXT_00000007_EBX", 5, "avx2"},
        {"EXT_00000007_EBX", 7, "smep"}, {"EXT_00000007_EBX", 8, "bmi2"}, {"EXT_00000007_EBX", 9, "erms"},
        {"EXT_00000007_EBX", 19, "adx"}, {"EXT_0000000D_EAX", 0, "xsaveopt"},
    };
    // The default set of a machine without the driver, per word: only its bits can show.
    const bool amd = m_cpuinfo.contains(QStringLiteral("AuthenticAMD"));
    // Without this filter a flag that the kernel lists but the default set leaves out would fail
    // the test. Off AMD the EXT_80000001_ECX set is 0, so the abm and sse4a rows are skipped
    // there.
    const QMap<QString, quint32> offered = {
        {"FEATURES", 0x0F8BFBFD}, {"EXT_FEATURES", 0x76F8322B}, {"EXT_80000001_ECX", amd ? 0x1064u : 0u},
        {"EXT_80000001_EDX", 0x08100000}, {"EXT_00000007_EBX", 0x803B9}, {"EXT_0000000D_EAX", 1}};
    int checked = 0;
    for (const auto& row : rows) {
        const quint32 bit = 1u << row.bit;
        if (!(offered.value(QString::fromLatin1(row.word)) & bit))
            continue;
        ++checked;
        if (flags.contains(QString::fromLatin1(row.flag))) {
            EXPECT_TRUE(cpuWord(doc, row.word) & bit) << row.word << " bit " << row.bit << " (" << row.flag << ")";
        }
    }
    // Guards against a loop that skips nearly everything. Rows count as soon as their bit is
    // offered, whether or not the kernel lists the flag: 44 of them, or 46 on AMD.
    EXPECT_GT(checked, 30);
}

TEST_F(HostInfoDumpTest, EverySectionAndListAndARoundTrip)
{
    const QDomDocument doc = document({QStringLiteral("--mask"), QStringLiteral("all")});
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("HostHardwareInfo"));
    // isNull() is true only when the element is absent, so a list without entries must still be
    // written as an empty element.
    for (const char* name : {"Cpu", "OsVersion", "MemorySettings", "NetworkSettings", "HardDisks", "OpticalDisks",
                             "FloppyDisks", "SerialPorts", "ParallelPorts", "UsbDevices", "GenericPciDevices",
                             "GenericScsiDevices", "SoundOutputDevices", "SoundMixerDevices", "NetworkAdapters"})
        EXPECT_FALSE(doc.documentElement().firstChildElement(QString::fromLatin1(name)).isNull()) << name;

    CHostHardwareInfo read;
    ASSERT_EQ(read.fromString(m_text), ZLV_S_OK) << qPrintable(read.GetErrorMessage());
    // Compares text with text, written with the same two arguments the driver passes to
    // toString(). Order, formatting and empty fields must therefore survive reading as well as the
    // values do.
    EXPECT_EQ(read.toString(false, false), m_text);
}

// Every disk of this machine that the kernel backs with a device (a virtio disk here) is found,
// whatever its kind: listed (disks compared by the node their ids resolve to), or, where this
// machine refuses to open it (a container's device rules), named in the scan's log line.
TEST_F(HostInfoDumpTest, EveryWholeDiskOfThisMachine)
{
    // Both ends are anchored, so whole disks match and partitions do not: "sda" and "nvme0n1"
    // pass, "sda1" and "nvme0n1p1" fail. Loop and device-mapper names do not match either.
    static const QRegularExpression kinds(QStringLiteral("^(vd[a-z]+|sd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme\\d+n\\d+|mmcblk\\d+)$"));
    QStringList expected;
    const QDir block(QStringLiteral("/sys/block"));
    for (const QString& name : block.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // A size of 0 is what a drive without a medium reports, such as an empty card reader, so
        // such a drive is not expected in the list.
        const bool hasMedium = readFile(block.filePath(name + "/size")).trimmed().toULongLong() > 0;
        if (kinds.match(name).hasMatch() && QFileInfo(block.filePath(name + "/device")).exists() && hasMedium)
            expected << "/dev/" + name;
    }
    if (expected.isEmpty())
        GTEST_SKIP() << "this machine shows no hard disk";

    const SandboxResult result = dump({QStringLiteral("--mask"), QStringLiteral("0x40"), QStringLiteral("--log-level"),
                                       QStringLiteral("2")});
    ASSERT_TRUE(result.ok()) << result;
    CHostHardwareInfo model;
    ASSERT_EQ(model.fromString(QString::fromUtf8(result.out)), ZLV_S_OK) << qPrintable(model.GetErrorMessage());
    QStringList listed;
    // An id may be a symbolic link to the node, so it is resolved before it is compared with a
    // name such as "/dev/sda".
    for (const CHwHardDisk* disk : model.hardDisks())
        listed << QFileInfo(disk->getDeviceId()).canonicalFilePath();
    const QString log = QString::fromUtf8(result.err);
    for (const QString& node : expected) {
        // The word after the node name matters: it keeps a line about "/dev/sdaa" from counting
        // for "/dev/sda".
        const bool refused = log.contains(QStringLiteral("Error opening disk %1 code").arg(node));
        EXPECT_TRUE(listed.contains(node) || refused) << qPrintable(node) << " not found: " << result;
    }
}

TEST_F(HostInfoDumpTest, BadOptionsAreRefused)
{
    // Each list reaches usage() by another way: a value that is no hexadecimal number, an option
    // without its value, an unknown option, and an unknown command. "--bogus" is given a value
    // because the driver checks for a missing value before it looks at the option's name.
    for (const QStringList& arguments : {QStringList{"--mask", "zz"}, QStringList{"--mode"}, QStringList{"--bogus", "1"},
                                         QStringList{"no-such-command"}}) {
        const SandboxResult result = dump(arguments);
        EXPECT_EQ(result.exitCode, 2) << qPrintable(arguments.join(' '));
        EXPECT_TRUE(result.err.contains("usage: hostinfo-dump"));
    }
}

} // namespace
