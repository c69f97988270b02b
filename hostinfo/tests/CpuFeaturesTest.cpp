// The processor record and the feature words of a virtual machine: synthetic processors for the
// rows, and this machine's processor against the cpuid tool's raw leaves.
#include "hostinfo/CpuFeatures.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "testsupport/Tool.h"

#include <QMap>
#include <QRegularExpression>

#include <string.h>

namespace {

// The brace lists in the tests rely on this order of eax, ebx, ecx, edx. The CPUID callback takes
// its parameters as eax, ecx, edx, ebx, so the two must not be mixed up.
struct Registers {
    quint32 eax, ebx, ecx, edx;
};

// The leaf fills the high half, so keys sort by leaf first: leaf 0xD, sub-leaf 1 becomes
// 0xD00000001. The range check over the recorded requests depends on this.
quint64 leafKey(quint32 leaf, quint32 subLeaf)
{
    return (quint64(leaf) << 32) | subLeaf;
}

// A processor made of the leaves given; any other leaf answers zeros. Records what was asked.
class FakeCpu {
public:
    // Giving the same leaf and sub-leaf again replaces the earlier registers. The returned
    // reference lets a processor be written as one chain.
    FakeCpu& leaf(quint32 leaf, quint32 subLeaf, Registers r)
    {
        m_leaves[leafKey(leaf, subLeaf)] = r;
        return *this;
    }
    // CPUID spreads the vendor over EBX, EDX, ECX in that order, hence w[2] before w[1] in a list
    // ordered ebx, ecx, edx. The text must supply at least 12 bytes.
    FakeCpu& vendor(const char* text, quint32 maxBasic)
    {
        quint32 w[3];
        memcpy(w, text, 12);
        return leaf(0, 0, {maxBasic, w[0], w[2], w[1]});
    }
    // The callback holds a pointer to this object, so the FakeCpu has to outlive it.
    CpuidFunction function()
    {
        return [this](unsigned int& eax, unsigned int& ecx, unsigned int& edx, unsigned int& ebx) {
            // EAX and ECX carry the request in and the answer out, so both uses of the key come
            // before the registers are overwritten. The sub-leaf counts too: a stray ECX would
            // miss the planted leaf and read zeros.
            asked.append(leafKey(eax, ecx));
            const Registers r = m_leaves.value(leafKey(eax, ecx), Registers{0, 0, 0, 0});
            eax = r.eax;
            ebx = r.ebx;
            ecx = r.ecx;
            edx = r.edx;
        };
    }
    QList<quint64> asked;

private:
    QMap<quint64, Registers> m_leaves;
};

// Runs the real reader on a fake processor. Tests about refusal pass result; the others go
// straight to the fields of the record.
_CPUID_INFO read(FakeCpu& cpu, int* result = nullptr)
{
    _CPUID_INFO info;
    const int rc = GetCpuFeaturesFrom(cpu.function(), &info);
    if (result)
        *result = rc;
    return info;
}

class CpuFeaturesTest : public HostInfoTest {};

TEST_F(CpuFeaturesTest, UnsupportedProcessors)
{
    FakeCpu none;
    // Starts at -1 so that the 0 checked below must have come from the call.
    int rc = -1;
    read(none, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(m_log.contains("CPUID validation error: Insufficient capabilities (0x0)"));

    // Has the leaves it needs, so it gets past the capability check and is refused for its vendor.
    // The logged words are the text in little-endian order: "Cyri" reads as 0x69727943.
    FakeCpu cyrix;
    cyrix.vendor("CyrixInstead", 1);
    read(cyrix, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(m_log.contains("Unsupported CPU vendor uEBX=0x69727943, uEDX=0x736e4978, uECX=0x64616574"));
}

// Plants values in leaves above the advertised maxima of 5 and 0x80000001. They must neither show
// up in the record nor, for the basic range, be requested at all.
TEST_F(CpuFeaturesTest, LeavesAreReadOnlyUpToTheHighest)
{
    FakeCpu cpu;
    cpu.vendor("GenuineIntel", 5)
        .leaf(1, 0, {0x306A9, 0x1, 0x2, 0x3})
        .leaf(6, 0, {0, 0, 0x9, 0})
        .leaf(7, 0, {0, 0x203, 0, 0})
        .leaf(0xD, 0, {0, 0x340, 0, 0})
        .leaf(0x80000000, 0, {0x80000001, 0, 0, 0})
        .leaf(0x80000001, 0, {0, 0, 0x21, 0x28100800})
        .leaf(0x80000008, 0, {0x3028, 0, 0, 0});
    int rc = 0;
    const _CPUID_INFO info = read(cpu, &rc);
    ASSERT_EQ(rc, 1);
    EXPECT_STREQ(info.szVendor, "GenuineIntel");
    // The unary plus passes a plain value; without it the macro would bind a reference to the
    // field itself.
    EXPECT_EQ(+info.uLeaf1Ecx, 0x2u);
    EXPECT_EQ(+info.uLeaf1Edx, 0x3u);
    EXPECT_EQ(+info.uLeaf7Ebx, 0u);
    // Leaf 0xD is out of reach, so the size falls back to 512, the size of the FXSAVE area, and
    // not the planted 0x340.
    EXPECT_EQ(+info.uXsaveSize, 512u);
    EXPECT_EQ(+info.uLeaf6Ecx, 0u);
    EXPECT_EQ(+info.uExt1Ecx, 0x21u);
    EXPECT_EQ(+info.uExt8Eax, 0u) << "the highest extended leaf is 0x80000001";
    // The brand string needs leaves up to 0x80000004, above this processor's highest extended
    // leaf.
    EXPECT_EQ(info.szBrand[0], '\0');
    // Basic requests may go up to leaf 5, sub-leaf 0; anything greater must already be an extended
    // leaf. A read of 6, 7 or 0xD lands between the two bounds and fails.
    for (quint64 key : cpu.asked)
        EXPECT_TRUE(key <= leafKey(5, 0) || key >= leafKey(0x80000000, 0)) << std::hex << (key >> 32);
}

// The counterpart with maxima of 0xD and 0x80000008, where the same planted values must now arrive
// in the record.
TEST_F(CpuFeaturesTest, FullRecord)
{
    FakeCpu cpu;
    cpu.vendor("AuthenticAMD", 0xD)
        .leaf(1, 0, {0x610F20, 0x11, 0x22, 0x33})
        .leaf(6, 0, {0, 0, 0x9, 0})
        .leaf(7, 0, {0, 0x203, 0, 0})
        .leaf(0xA, 0, {0x1, 0x5, 0, 0x77}) // perfmon version 1: no EDX
        .leaf(0xD, 0, {0, 0x340, 0, 0})
        .leaf(0xD, 1, {0xF, 0, 0, 0})
        .leaf(0x80000000, 0, {0x80000008, 0, 0, 0})
        .leaf(0x80000002, 0, {0x20444d41, 0x43595045, 0, 0}) // "AMD EPYC"
        .leaf(0x80000007, 0, {0, 0, 0, 0x100})
        .leaf(0x80000008, 0, {0x3028, 0, 0, 0});
    const _CPUID_INFO info = read(cpu);
    EXPECT_EQ(+info.uVendorId, quint32(CPU_VENDOR_AMD));
    EXPECT_EQ(+info.uLeaf7Ebx, 0x203u);
    EXPECT_EQ(+info.uXsaveSize, 0x340u);
    EXPECT_EQ(+info.uLeafDSub1Eax, 0xFu);
    EXPECT_EQ(+info.uLeaf6Ecx, 0x9u);
    EXPECT_EQ(+info.uPerfmonEbx, 0x5u);
    // EDX was planted as 0x77 but is dropped, because perfmon version 1 in EAX does not define it.
    EXPECT_EQ(+info.uPerfmonEdx, 0u);
    EXPECT_EQ(+info.uExt7Edx, 0x100u);
    EXPECT_EQ(+info.uExt8Eax, 0x3028u);
    // The other two brand leaves answer zeros, which end the string after the 8 planted
    // characters.
    EXPECT_STREQ(info.szBrand, "AMD EPYC");
}

// In a signature, bits 4-7 are the model, 8-11 the family, 16-19 the extended model and 20-27 the
// extended family. For 0x120F30 that gives family 15 + 1 = 16 and model 0x2 joined with 0x3, so
// 0x23.
TEST_F(CpuFeaturesTest, DisplayFamilyAndModel)
{
    const struct {
        const char* vendor;
        quint32 signature;
        quint32 family, model;
    } rows[] = {
        {"GenuineIntel", 0x306A9, 6, 0x3A},   // family 6 takes the extended model
        {"GenuineIntel", 0x120F30, 16, 0x23}, // family 15 takes both
        {"GenuineIntel", 0x30540, 5, 4},      // other families take neither
        {"AuthenticAMD", 0x610F20, 21, 0x12}, // AMD family 15 takes both
        {"AuthenticAMD", 0xA10F11, 25, 0x11}, // this machine's kind
        {"AuthenticAMD", 0x30660, 6, 6},      // AMD below family 15 takes neither
    };
    for (const auto& row : rows) {
        FakeCpu cpu;
        cpu.vendor(row.vendor, 1).leaf(1, 0, {row.signature, 0, 0, 0});
        const _CPUID_INFO info = read(cpu);
        EXPECT_EQ(+info.uFamily, row.family) << row.vendor << " " << std::hex << row.signature;
        EXPECT_EQ(+info.uModel, row.model) << row.vendor << " " << std::hex << row.signature;
    }
}

// Fields other than the vendor are zero, so a test sets just the ones it is about.
_CPUID_INFO vendorOnly(CpuVendor vendor)
{
    _CPUID_INFO info = {};
    info.uVendorId = vendor;
    return info;
}

TEST_F(CpuFeaturesTest, DefaultMaskOfAVirtualMachine)
{
    // Single feature bits at their CPUID positions: LAHF in 64-bit mode, SYSCALL and long mode
    // from leaf 0x80000001, and VME and PCID from leaf 1.
    const quint32 lahf64 = 0x1, syscall = 0x800, em64t = 0x20000000, vme = 0x2, pcid = 0x20000;
    const struct {
        CpuVendor vendor;
        // In these rows the values with bit 2 set, 5 and 7, bring PCID. On Intel, 1 grants the
        // 64-bit features and VME, while 3 withholds them again. The AMD rows keep SYSCALL even
        // then.
        quint64 hvt;
        bool lahf, syscallBit, em64tBit, vmeBit, pcidBit;
    } rows[] = {
        {CPU_VENDOR_INTEL, 3, false, false, false, false, false}, // present but not usable
        {CPU_VENDOR_AMD, 3, false, true, false, false, false},
        {CPU_VENDOR_INTEL, 1, true, true, true, true, false},
        {CPU_VENDOR_INTEL, 0, false, false, false, false, false},
        {CPU_VENDOR_INTEL, 5, true, true, true, true, true},
        {CPU_VENDOR_AMD, 7, false, true, false, false, true},
    };
    for (const auto& row : rows) {
        _CPUID_INFO info = vendorOnly(row.vendor);
        _CPU_FEATURES_MASKS mask;
        GetDefaultVMCpuFeaturesMask(row.hvt, &info, &mask);
        const std::string where = "vendor " + std::to_string(row.vendor) + " hvt " + std::to_string(row.hvt);
        EXPECT_EQ(bool(mask.EXT_80000001_ECX & lahf64), row.lahf) << where;
        EXPECT_EQ(bool(mask.EXT_80000001_EDX & syscall), row.syscallBit) << where;
        EXPECT_EQ(bool(mask.EXT_80000001_EDX & em64t), row.em64tBit) << where;
        EXPECT_EQ(bool(mask.FEATURES & vme), row.vmeBit) << where;
        EXPECT_EQ(bool(mask.EXT_FEATURES & pcid), row.pcidBit) << where;
        // The two values differ in 0x400, the INVPCID bit, which has to come and go together with
        // PCID.
        EXPECT_EQ(mask.EXT_00000007_EBX, row.pcidBit ? 0x807B9u : 0x803B9u) << where;
        EXPECT_EQ(mask.CR4_MASK, 0u) << where;
    }

    // The whole set for an Intel host without the driver.
    _CPUID_INFO intel = vendorOnly(CPU_VENDOR_INTEL);
    _CPU_FEATURES_MASKS mask;
    GetDefaultVMCpuFeaturesMask(kHvtFeaturesUnknown, &intel, &mask);
    EXPECT_EQ(mask.FEATURES, 0x0F8BFBFDu);
    EXPECT_EQ(mask.EXT_FEATURES, 0x76F8322Bu);
    EXPECT_EQ(mask.EXT_80000001_ECX, 0u);
    // Bits 20 and 27 only: neither SYSCALL nor long mode is offered when nothing is known about
    // the driver.
    EXPECT_EQ(mask.EXT_80000001_EDX, 0x08100000u);
    EXPECT_EQ(mask.EXT_80000007_EDX, 0x100u);
    // A physical width of 40 bits in the low byte, with the virtual width byte left at 0.
    EXPECT_EQ(mask.EXT_80000008_EAX, 40u);
    EXPECT_EQ(mask.EXT_0000000D_EAX, 1u);
}

TEST_F(CpuFeaturesTest, AdjustKeepsWhatTheHostHas)
{
    const struct {
        // The low byte is the physical address width and the next one the virtual width, and each
        // is lowered on its own. Host 0x2024 against 0x3028 gives 0x20 and 0x24, while a mask byte
        // of 0 stays 0.
        quint32 hostExt8, in, out;
    } widths[] = {
        {0x3024, 0x0028, 0x0024}, // host 36 physical: lowered
        {0x3030, 0x0028, 0x0028}, // host wider: kept
        {0x2024, 0x3028, 0x2024}, // both lowered
        {0x0000, 0x0028, 0x0000}, // no leaf 0x80000008 on the host
    };
    for (const auto& row : widths) {
        _CPUID_INFO info = vendorOnly(CPU_VENDOR_INTEL);
        info.uExt8Eax = row.hostExt8;
        _CPU_FEATURES_MASKS mask = {};
        mask.EXT_80000008_EAX = row.in;
        mask.CR4_MASK = 0x1234;
        // The same mask serves as input and output, so the adjustment has to work in place. The
        // CR4 word is carried through untouched.
        AdjustCpuFeaturesCompatibility(&info, &mask, &mask);
        EXPECT_EQ(mask.EXT_80000008_EAX, row.out) << std::hex << row.hostExt8 << " " << row.in;
        EXPECT_EQ(mask.CR4_MASK, 0x1234u);
    }

    _CPUID_INFO info = vendorOnly(CPU_VENDOR_INTEL);
    info.uLeaf1Edx = 0x00000011;
    info.uLeaf1Ecx = 0x10000000;   // AVX
    info.uExt1Edx = 0;             // no SYSCALL reported (outside 64-bit mode)
    info.uLeaf7Ebx = 0xFFFFFFFF;
    info.uLeafDSub1Eax = 0;
    _CPU_FEATURES_MASKS in;
    // The default mask asks for more than this host reports, so the words checked below are mostly
    // the common bits of the two. Leaf 7 shows the other direction: a host with every bit set adds
    // nothing to 0x803B9.
    GetDefaultVMCpuFeaturesMask(1, &info, &in);
    _CPU_FEATURES_MASKS out = {};
    AdjustCpuFeaturesCompatibility(&info, &in, &out);
    EXPECT_EQ(out.FEATURES, 0x11u);
    EXPECT_EQ(out.EXT_FEATURES, 0x10000000u);
    // The host word is 0, yet SYSCALL survives, while long mode and the other bits that were asked
    // for are dropped.
    EXPECT_EQ(out.EXT_80000001_EDX, 0x800u) << "SYSCALL counts as present";
    EXPECT_EQ(out.EXT_00000007_EBX, 0x803B9u);
    EXPECT_EQ(out.EXT_0000000D_EAX, 0u);
}

// The steps lie at 2816 and 64256 MiB, each 1280 below 4 GiB and 64 GiB. So 2816 still fits 32
// bits and 2817 needs 36, and 64257 needs 40 although it is less than 64 GiB.
TEST_F(CpuFeaturesTest, AddressWidthOfMemory)
{
    const struct {
        quint64 mib;
        int bits;
    } rows[] = {{0x20000, 40}, {4096, 36}, {2048, 32}, {2816, 32}, {2817, 36}, {64256, 36}, {64257, 40}, {0, 32}};
    for (const auto& row : rows)
        EXPECT_EQ(MemPhysAddrBits(row.mib), row.bits) << row.mib;
}

// A destination is compatible when it has the source's features and at least its address widths.
// Success must leave the log empty; failure names what is absent.
TEST_F(CpuFeaturesTest, CompatibilityAndTheAbsentFeatures)
{
    _CPUID_INFO intel = vendorOnly(CPU_VENDOR_INTEL);
    _CPU_FEATURES_MASKS source;
    GetDefaultVMCpuFeaturesMask(1, &intel, &source);
    source.EXT_80000008_EAX = 0x3024;

    _CPU_FEATURES_MASKS wider = source;
    wider.EXT_80000008_EAX = 0x3028;
    wider.EXT_00000007_EBX |= 0x20; // and more features
    EXPECT_EQ(IsCpuCompatible(&source, &wider), 1);
    EXPECT_TRUE(m_log.text().isEmpty());

    _CPU_FEATURES_MASKS noAvx = wider;
    noAvx.EXT_FEATURES &= ~0x10000000u;
    EXPECT_EQ(IsCpuCompatible(&source, &noAvx), 0);
    EXPECT_TRUE(m_log.contains("Destination CPU is incompatible with source one"));
    // The newline right after AVX makes sure that no second feature is listed.
    EXPECT_TRUE(m_log.contains("Absent CPU features     : AVX\n")) << qPrintable(m_log.text());

    m_log.mark();
    _CPU_FEATURES_MASKS narrower = source;
    // Physical width 32 against the source's 36 is enough to refuse, with no feature name to
    // report.
    narrower.EXT_80000008_EAX = 0x3020;
    EXPECT_EQ(IsCpuCompatible(&source, &narrower), 0);
    EXPECT_TRUE(m_log.contains("Absent CPU features     : \n")) << "only the width differs";

    _CPU_FEATURES_MASKS combined = source;
    // Narrows the second mask by the first: AVX goes because noAvx lacks it, and the width remains
    // 0x3024 as the smaller of 0x3028 and 0x3024.
    CombineCpuFeaturesMasks(&noAvx, &combined);
    EXPECT_EQ(combined.EXT_FEATURES, source.EXT_FEATURES & ~0x10000000u);
    EXPECT_EQ(combined.EXT_80000008_EAX, 0x3024u);
}

// Starts from a record that passes and spoils one requirement per row, so the log line expected
// names exactly that piece.
TEST_F(CpuFeaturesTest, ValidationNamesTheFirstMissingPiece)
{
    _CPUID_INFO good = vendorOnly(CPU_VENDOR_INTEL);
    good.uLeaf1Edx = 0x01010810; // TSC, SEP, PAT, FXSR
    good.uMaxExtLeaf = 0x80000008;
    good.uExt8Eax = 0x3024;
    EXPECT_EQ(ValidateCpuFeatures(&good), 1);

    const struct {
        quint32 edx, ext8, ext1Edx;
        const char* line;
    } rows[] = {
        {0x01010800, 0x3024, 0, "Time Stamp Counter (TSC) is not supported (0x1010800)"},
        {0x00010810, 0x3024, 0, "FXSAVE/FXRSTOR instructions are not supported"},
        {0x01000810, 0x3024, 0, "PAT is not supported"},
        {0x01010810, 0x301F, 0, "physical address width is less than 4GB (0x1f)"},
        {0x01010810, 0x1F24, 0, "virtual address width is less than 4GB (0x1f)"},
        {0x01010010, 0x3024, 0, "SYSENTER/SYSEXIT and SYSCALL/SYSRET are not supported (0x1010010, 0x0)"},
    };
    for (const auto& row : rows) {
        // Copied afresh for each row so that one row's damage does not reach the next. A width of
        // 0x1f is 31 bits, one short of the 32 that 4 GB takes.
        _CPUID_INFO info = good;
        info.uLeaf1Edx = row.edx;
        info.uExt8Eax = row.ext8;
        EXPECT_EQ(ValidateCpuFeatures(&info), 0) << row.line;
        EXPECT_TRUE(m_log.contains(QString::fromLatin1(row.line))) << row.line;
    }
    // Either fast system call pair is enough: without SEP the record still passes as long as
    // SYSCALL is reported.
    _CPUID_INFO syscallOnly = good;
    syscallOnly.uLeaf1Edx &= ~0x800u;
    syscallOnly.uExt1Edx = 0x800;
    EXPECT_EQ(ValidateCpuFeatures(&syscallOnly), 1);
}

TEST_F(CpuFeaturesTest, ControlRegisterMask)
{
    _CPU_FEATURES_MASKS none = {};
    SetCR4Mask(&none);
    // A set bit marks a CR4 bit with no feature behind it. With no features at all, bits 2 to 8
    // stay clear and the rest are set.
    EXPECT_EQ(none.CR4_MASK, 0xFFFFFE03u);

    _CPU_FEATURES_MASKS all = {};
    all.FEATURES = 0x1800000 | 0x6000000 | 0x2; // MMX, FXSR, SSE, SSE2, VME
    all.EXT_FEATURES = 0x14000000 | 0x20000 | 0x20; // XSAVE, AVX, PCID, VMX
    all.EXT_00000007_EBX = 0x81;               // FSGSBASE, SMEP
    SetCR4Mask(&all);
    // Compared with the empty mask, the bits that became clear are 0 and 1 for VME, 9 and 10 for
    // FXSR and SSE, 13 for VMX, 16 for FSGSBASE, 17 for PCID, 18 for XSAVE and 20 for SMEP.
    EXPECT_EQ(all.CR4_MASK, 0xFFE8D800u);
}

TEST_F(CpuFeaturesTest, PrintsStayInTheirBuffers)
{
    _CPU_FEATURES_MASKS mask = {};
    mask.FEATURES = 0x401;          // FPU and an unnamed bit
    mask.EXT_FEATURES = 0x10000000; // AVX
    char text[200];
    PrintCpuFeaturesMaskDetails(&mask, text, sizeof text);
    // Names within one register word are joined by commas and words by a bar. Words without bits
    // leave no empty section, and a bit without a name prints as UNK.
    EXPECT_STREQ(text, "FPU, UNK | AVX");
    char small[8];
    memset(small, 'x', sizeof small);
    PrintCpuFeaturesMaskDetails(&mask, small, sizeof small);
    // Capacity 8 keeps 7 characters and the NUL, cutting in the middle of a name.
    EXPECT_STREQ(small, "FPU, UN");
    const int printed = PrintCpuFeaturesMask(&mask, text, sizeof text);
    EXPECT_EQ(printed, int(strlen(text)));
    EXPECT_STREQ(text, "0x401, 0x10000000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0");

    FakeCpu cpu;
    cpu.vendor("GenuineIntel", 1).leaf(1, 0, {0x306A9, 0, 0x80000000, 0x10});
    // The signature 0x306A9 prints as 063A9: family 06, model 3A, stepping 9. No extended leaves
    // exist here, hence the placeholder for the brand.
    _CPUID_INFO info = read(cpu);
    PrintCpuInfo(&info, text, sizeof text);
    EXPECT_STREQ(text, "GenuineIntel 063A9 [no brand string] (id=1) max(1, 0x0) 0x10, 0x80000000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0");
    PrintCpuFeaturesDetails(&info, text, sizeof text);
    EXPECT_STREQ(text, "TSC | HYPERVISOR");
}

// This machine's leaves, as the cpuid tool reads them: (leaf, sub-leaf) → registers.
QMap<quint64, Registers> toolLeaves()
{
    QMap<quint64, Registers> leaves;
    // Raw register values for a single processor, so that each leaf and sub-leaf appears once and
    // not once per core.
    const QString text = toolOutput(QStringLiteral("cpuid"), {QStringLiteral("-r"), QStringLiteral("-1")});
    // Multiline mode lets the anchor match at each line of the output; headings and other text
    // simply do not match.
    static const QRegularExpression line(QStringLiteral(
        "^\\s*0x([0-9a-f]{8}) 0x([0-9a-f]{2}): eax=0x([0-9a-f]{8}) ebx=0x([0-9a-f]{8}) ecx=0x([0-9a-f]{8}) edx=0x([0-9a-f]{8})"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto hex = [&](int i) { return m.captured(i).toUInt(nullptr, 16); };
        leaves.insert(leafKey(hex(1), hex(2)), {hex(3), hex(4), hex(5), hex(6)});
    }
    return leaves;
}

TEST_F(CpuFeaturesTest, ThisProcessorMatchesTheCpuidTool)
{
    const QMap<quint64, Registers> leaves = toolLeaves();
    // Output that is empty or in another form gives no leaves and stops here, before zeros could
    // be compared with the record.
    ASSERT_TRUE(leaves.contains(leafKey(0, 0)) && leaves.contains(leafKey(1, 0)));
    _CPUID_INFO info;
    ASSERT_EQ(GetHostCpuFeatures(&info), 1);
    // A leaf the tool does not list reads as zeros, as it does in FakeCpu.
    const auto at = [&](quint32 leaf, quint32 sub) { return leaves.value(leafKey(leaf, sub), Registers{0, 0, 0, 0}); };

    EXPECT_EQ(+info.uMaxBasicLeaf, at(0, 0).eax);
    EXPECT_EQ(+info.uSignature, at(1, 0).eax);
    EXPECT_EQ(+info.uLeaf1Ecx, at(1, 0).ecx);
    EXPECT_EQ(+info.uLeaf1Edx, at(1, 0).edx);
    EXPECT_EQ(+info.uLeaf1Ebx & 0x00FFFFFF, at(1, 0).ebx & 0x00FFFFFF) << "bits 24-31 name the CPU that ran it";
    // This leaf and the two below are compared only if the processor has them, because otherwise
    // the record holds defaults such as 512 for the XSAVE size.
    if (info.uMaxBasicLeaf >= 7) {
        EXPECT_EQ(+info.uLeaf7Ebx, at(7, 0).ebx);
    }
    if (info.uMaxBasicLeaf >= 0xD) {
        EXPECT_EQ(+info.uXsaveSize, at(0xD, 0).ebx);
        EXPECT_EQ(+info.uLeafDSub1Eax, at(0xD, 1).eax);
    }
    if (info.uMaxBasicLeaf >= 6) {
        EXPECT_EQ(+info.uLeaf6Ecx, at(6, 0).ecx);
    }
    EXPECT_EQ(+info.uMaxExtLeaf, at(0x80000000, 0).eax);
    EXPECT_EQ(+info.uExt1Ecx, at(0x80000001, 0).ecx);
    EXPECT_EQ(+info.uExt1Edx, at(0x80000001, 0).edx);
    EXPECT_EQ(+info.uExt7Edx, at(0x80000007, 0).edx);
    EXPECT_EQ(+info.uExt8Eax, at(0x80000008, 0).eax);
    // Three leaves of 16 bytes and one more byte that stays 0, so the text is terminated even when
    // all 48 are used.
    char brand[49] = {};
    for (quint32 i = 0; i < 3; ++i) {
        const Registers r = at(0x80000002 + i, 0);
        const quint32 words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        memcpy(brand + 16 * i, words, 16);
    }
    EXPECT_STREQ(info.szBrand, brand);
    EXPECT_EQ(ValidateCpuFeatures(&info), 1) << "a processor this suite runs on";
}

} // namespace
