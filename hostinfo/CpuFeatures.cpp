/*
 * Turns raw CPUID registers into a processor record, and the record into feature words that say
 * what a virtual machine may use. GetCpuFeaturesFrom has to succeed first, as validation, the
 * default mask and the restriction to the host read its record. A mask then passes through
 * AdjustCpuFeaturesCompatibility, can be narrowed by CombineCpuFeaturesMasks and is compared by
 * IsCpuCompatible. SetCR4Mask derives its word from the other words of a mask, so it belongs after
 * the last change to them. No state is kept between calls.
 */
#include "hostinfo/CpuFeatures.h"

#include "common/HostUtils.h"
#include "common/Logger.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kTag[] = "zvsHostInfo";

// Default feature words of a virtual machine.
const quint32 kDefaultFeatures = 0x0809F9FD;
const quint32 kDefaultExtFeatures = 0x42402002;
// MemPhysAddrBits turns this into 40: 2^37 bytes plus the amount added there needs 38 bits,
// rounded up to 40.
const quint64 kDefaultVmMemoryMiB = 0x20000; // 128 GiB: the address width a machine gets
const quint32 kLeaf7Default = 0x803B9;
const quint32 kLeaf7WithInvpcid = 0x807B9;

// FEATURES bits.
const quint32 kVme = 1u << 1;
const quint32 kTsc = 1u << 4;
const quint32 kSep = 1u << 11;
const quint32 kPat = 1u << 16;
const quint32 kFxsr = 1u << 24;
// EXT_80000001_EDX bits.
const quint32 kSyscall = 1u << 11;

// Bit names of the detail prints: null where a set bit prints as "UNK".
using BitNames = const char* const[32];

BitNames kFeatureNames = {
    "FPU", "VME", "DE", "PSE", "TSC", "MSR", "PAE", "MCE", "CX8", "APIC", nullptr, "SEP", "MTRR", "PGE", "MCA", "CMOV",
    "PAT", "PSE36", "PN", "CFLUSH", nullptr, "DS", "AMD_MMX", "MMX", "FXSR", "SSE", "SSE2", "SS", "MTT", "ACC",
    nullptr, "PBE"};
BitNames kExtFeatureNames = {
    "SSE3", "PCLMULQDQ", "DTE64", "MONITOR_MWAIT", "DSCPL", "VMX", "SMX", "EST", "TM2", "SSSE3", nullptr, nullptr,
    "FMA", "CX16", "XTPR", "PMDC", nullptr, "PCID", nullptr, "SSE41", "SSE42", "X2APIC", "MOVBE", "POPCNT", "TSCDL",
    "AES", "XSAVE", "OSXSAVE", "AVX", "F16C", "RDRAND", "HYPERVISOR"};
BitNames kExt1EcxNames = {
    "LAHF_64", nullptr, "SVM", nullptr, nullptr, "ABM", "SSE4A", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, "WDT"};
BitNames kExt1EdxNames = {
    "FPU", "VME", "DE", "PSE", "TSC", "MSR", "PAE", "MCE", "CX8", "APIC", nullptr, "SYSCALL", nullptr, "PGE", "MCA",
    "CMOV", "PAT", nullptr, nullptr, nullptr, "NX", nullptr, "AMD_MMX", "MMX", "FXSR", "FFXSR", "1GBPG", "RDTSCP",
    nullptr, "EM64T", "AMD_3DNOW_EXT", "AMD_3DNOW"};
// Entries after the last listed name are null, so a set bit above 8 prints as "UNK" and the table
// still covers 32 bits.
BitNames kExt7EdxNames = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "TSC_INVARIANT"};
BitNames kLeaf7EbxNames = {
    "RDFSGSBASE", nullptr, "ADJTSC", "BMI1", "HLE", "AVX2", nullptr, "SMEP", "BMI2", "ERMSB", "INVPCID", "RTM", "QM",
    "FPUCS", nullptr, nullptr, nullptr, nullptr, "RDSEED", "ADX"};
BitNames kLeafDNames = {"SAVEOPT"};
BitNames kLeaf6EcxNames = {"APERF_MPERF", nullptr, nullptr, "PERFBIAS"};

struct NamedWord {
    quint32 value;
    const char* const* names;
};

// Appends to the string in `buffer` without going past its end.
void append(char* buffer, int size, const char* text, int maxLength = INT_MAX)
{
    const int used = int(strlen(buffer));
    // One byte is kept for the NUL, so a full buffer takes no more text and the size passed below
    // stays positive.
    if (used >= size - 1)
        return;
    snprintf(buffer + used, size_t(size - used), "%.*s", maxLength, text);
}

// Writes the names of the set bits, with commas inside a word and " | " between words. Zero words
// leave no trace: a mask whose first three words are 0x3, 0 and 0x1 prints "FPU, VME | LAHF_64",
// so a group's position does not tell its word. If all words are zero the text is empty.
void printWords(const NamedWord* words, int count, char* buffer, int size)
{
    if (size <= 0)
        return;
    buffer[0] = '\0';
    for (int w = 0; w < count; ++w) {
        if (words[w].value == 0)
            continue;
        if (buffer[0] != '\0')
            append(buffer, size, " | ");
        bool first = true;
        for (int bit = 0; bit < 32; ++bit) {
            if (!(words[w].value & (1u << bit)))
                continue;
            if (!first)
                append(buffer, size, ", ");
            first = false;
            const char* name = words[w].names[bit];
            append(buffer, size, name ? name : "UNK", 98);
        }
    }
}

quint32 addressByte(quint32 word, int byte)
{
    return (word >> (8 * byte)) & 0xFF;
}

// The word with its byte lowered to `limit` when that is smaller.
quint32 lowerByte(quint32 word, int byte, quint32 limit)
{
    if (limit >= addressByte(word, byte))
        return word;
    // The limit is below the byte's present value here, so it cannot spill into the next byte.
    // Lowering byte 0 of 0x3028 to 36 gives 0x3024.
    const int shift = 8 * byte;
    return (word & ~(0xFFu << shift)) | (limit << shift);
}

} // namespace

int GetHostCpuFeatures(_CPUID_INFO* info)
{
    return GetCpuFeaturesFrom(&HostUtils::GetCpuid, info);
}

// An optional leaf is read only when the maximum from leaf 0 or leaf 0x80000000 covers it. Fields
// of a skipped leaf keep the zero of the memset, except uXsaveSize. When the vendor is refused,
// the record holds just the maximum basic leaf and the vendor fields, so a 0 return means the rest
// must not be used.
int GetCpuFeaturesFrom(const CpuidFunction& cpuid, _CPUID_INFO* info)
{
    memset(info, 0, sizeof *info);
    unsigned int eax = 0, ecx = 0, edx = 0, ebx = 0;
    // All queries share these four registers, so results must be copied out before the next call
    // overwrites them.
    const auto leaf = [&](unsigned int number, unsigned int subLeaf = 0) {
        eax = number;
        ecx = subLeaf;
        edx = ebx = 0;
        cpuid(eax, ecx, edx, ebx);
    };

    leaf(0);
    if (eax == 0) {
        log_release("", kTag, 0, "CPUID validation error: Insufficient capabilities (0x%x)", 0u);
        return 0;
    }
    info->uMaxBasicLeaf = eax;
    // The vendor text is spread over EBX, EDX and ECX in that order. The thirteenth byte stays NUL
    // from the memset, which lets szVendor be printed as a string.
    memcpy(info->szVendor, &ebx, 4);
    memcpy(info->szVendor + 4, &edx, 4);
    memcpy(info->szVendor + 8, &ecx, 4);
    if (memcmp(info->szVendor, "GenuineIntel", 12) == 0) {
        info->uVendorId = CPU_VENDOR_INTEL;
    } else if (memcmp(info->szVendor, "AuthenticAMD", 12) == 0) {
        info->uVendorId = CPU_VENDOR_AMD;
    } else {
        info->uVendorId = CPU_VENDOR_OTHER;
        log_release("", kTag, 0, "Unsupported CPU vendor uEBX=0x%x, uEDX=0x%x, uECX=0x%x", ebx, edx, ecx);
        return 0;
    }

    leaf(1);
    info->uSignature = eax;
    info->uLeaf1Ebx = ebx;
    info->uLeaf1Ecx = ecx;
    info->uLeaf1Edx = edx;
    const quint32 maxBasic = info->uMaxBasicLeaf;
    if (maxBasic >= 0xA) {
        leaf(0xA);
        info->uPerfmonEax = eax;
        info->uPerfmonEbx = ebx;
        if ((eax & 0xFF) >= 2)
            info->uPerfmonEdx = edx;
    }
    if (maxBasic >= 7) {
        leaf(7);
        info->uLeaf7Ebx = ebx;
    }
    // The size of the legacy FXSAVE area, kept when there is no leaf 0xD to ask.
    info->uXsaveSize = 512;
    if (maxBasic >= 0xD) {
        leaf(0xD, 0);
        info->uXsaveSize = ebx;
        leaf(0xD, 1);
        info->uLeafDSub1Eax = eax;
    }
    if (maxBasic >= 6) {
        leaf(6);
        info->uLeaf6Ecx = ecx;
    }

    leaf(0x80000000);
    info->uMaxExtLeaf = eax;
    const quint32 maxExt = info->uMaxExtLeaf;
    // The extended range has its own maximum; a value not above 0x80000000 means there is no
    // further extended leaf to read.
    if (maxExt > 0x80000000) {
        leaf(0x80000001);
        info->uExt1Ecx = ecx;
        info->uExt1Edx = edx;
    }
    if (maxExt >= 0x80000004) {
        for (unsigned int i = 0; i < 3; ++i) {
            leaf(0x80000002 + i);
            const quint32 regs[4] = {eax, ebx, ecx, edx};
            memcpy(info->szBrand + 16 * i, regs, sizeof regs);
        }
    }
    if (maxExt >= 0x80000007) {
        leaf(0x80000007);
        info->uExt7Edx = edx;
    }
    if (maxExt >= 0x80000008) {
        leaf(0x80000008);
        info->uExt8Eax = eax;
    }

    // The extended fields count only for certain base families. Intel signature 0x306C3 has family
    // 6, model 0xC and extended model 3, which gives model 0x3C. AMD signature 0x800F11 has family
    // 0xF and extended family 8, which gives family 0x17, model 1.
    const quint32 baseFamily = (info->uSignature >> 8) & 0xF;
    const quint32 extFamily = (info->uSignature >> 20) & 0xFF;
    const quint32 extModel = (info->uSignature >> 16) & 0xF;
    info->uFamily = baseFamily;
    info->uModel = (info->uSignature >> 4) & 0xF;
    if (info->uVendorId == CPU_VENDOR_INTEL) {
        if (baseFamily == 0xF)
            info->uFamily += extFamily;
        if (baseFamily == 0x6 || baseFamily == 0xF)
            info->uModel += extModel << 4;
    } else if (baseFamily == 0xF) {
        info->uFamily += extFamily;
        info->uModel += extModel << 4;
    }
    return 1;
}

// Stops at the first failure, so the log names one missing piece even when several are absent.
int ValidateCpuFeatures(_CPUID_INFO* info)
{
    const quint32 edx = info->uLeaf1Edx;
    if (!(edx & kTsc)) {
        log_release("", kTag, 0, "CPUID validation error: Time Stamp Counter (TSC) is not supported (0x%x)", edx);
        return 0;
    }
    if (!(edx & kFxsr)) {
        log_release("", kTag, 0, "CPUID validation error: FXSAVE/FXRSTOR instructions are not supported (0x%x)", edx);
        return 0;
    }
    if (!(edx & kPat)) {
        log_release("", kTag, 0, "CPUID validation error: PAT is not supported (0x%x)", edx);
        return 0;
    }
    // Without this leaf the widths are zero because they were not read, which says nothing about
    // the host, so the test is skipped.
    if (info->uMaxExtLeaf >= 0x80000008) {
        const quint32 physical = addressByte(info->uExt8Eax, 0);
        const quint32 linear = addressByte(info->uExt8Eax, 1);
        if (physical < 32) {
            log_release("", kTag, 0, "CPUID validation error: physical address width is less than 4GB (0x%x)", physical);
            return 0;
        }
        if (linear < 32) {
            log_release("", kTag, 0, "CPUID validation error: virtual address width is less than 4GB (0x%x)", linear);
            return 0;
        }
    }
    if (!(edx & kSep) && !(info->uExt1Edx & kSyscall)) {
        log_release("", kTag, 0,
                    "CPUID validation error: SYSENTER/SYSEXIT and SYSCALL/SYSRET are not supported (0x%x, 0x%x)", edx,
                    info->uExt1Edx);
        return 0;
    }
    return 1;
}

// Builds the set from constants and takes only the vendor from the record. Whether the host has a
// feature is not asked here, so the result must go through AdjustCpuFeaturesCompatibility before
// it describes this host. CR4_MASK is left at zero for SetCR4Mask to fill.
void GetDefaultVMCpuFeaturesMask(quint64 hvt, _CPUID_INFO* info, _CPU_FEATURES_MASKS* mask)
{
    const bool virtualisation = (hvt & 3) == 1;
    const bool amd = info->uVendorId == CPU_VENDOR_AMD;
    memset(mask, 0, sizeof *mask);
    mask->FEATURES = kDefaultFeatures;
    mask->EXT_FEATURES = kDefaultExtFeatures;
    mask->EXT_80000008_EAX = quint32(MemPhysAddrBits(kDefaultVmMemoryMiB));

    if (virtualisation) {
        mask->EXT_80000001_ECX |= 0x1;        // LAHF_64
        mask->EXT_80000001_EDX |= 0x20000800; // SYSCALL, EM64T
    } else if (amd) {
        mask->EXT_80000001_EDX |= 0x800;      // SYSCALL
    }
    mask->FEATURES |= 0x7800000;              // MMX, FXSR, SSE, SSE2
    mask->EXT_80000001_EDX |= 0x8100000;      // NX, RDTSCP
    mask->EXT_FEATURES |= 0x34B81201;         // SSE3, SSSE3, FMA, SSE41, SSE42, X2APIC, POPCNT, XSAVE, AVX, F16C
    mask->FEATURES |= 0x20200;                // APIC, PSE36
    mask->EXT_0000000D_EAX |= 1;              // SAVEOPT
    if (virtualisation)
        mask->FEATURES |= kVme;
    if (amd) {
        mask->EXT_80000001_EDX |= 0xC2400000;
        mask->EXT_80000001_ECX |= 0x1064;
        // FEATURES must be complete by now, VME included, or the mirrored bits would disagree with
        // leaf 1. The constant omits bit 11, which is SEP in leaf 1 but SYSCALL in this word.
        mask->EXT_80000001_EDX |= mask->FEATURES & 0x183F3FF; // what AMD mirrors from leaf 1
    }
    mask->EXT_80000007_EDX |= 0x100;          // TSC_INVARIANT
    mask->EXT_FEATURES |= 0x28;               // MONITOR_MWAIT, VMX
    mask->EXT_00000007_EBX = kLeaf7Default;
    if (hvt & 4) {
        mask->EXT_FEATURES |= 0x20000;        // PCID
        // Replaces the whole word, so a bit added to kLeaf7Default has to be added to this
        // constant as well.
        mask->EXT_00000007_EBX = kLeaf7WithInvpcid;
    }
}

void AdjustCpuFeaturesCompatibility(_CPUID_INFO* info, _CPU_FEATURES_MASKS* in, _CPU_FEATURES_MASKS* out)
{
    // Starting from *out carries its CR4_MASK over, and `in` stays intact until the final
    // assignment when both are the same mask.
    _CPU_FEATURES_MASKS result = *out;
    result.FEATURES = info->uLeaf1Edx & in->FEATURES;
    result.EXT_FEATURES = info->uLeaf1Ecx & in->EXT_FEATURES;
    result.EXT_80000001_ECX = info->uExt1Ecx & in->EXT_80000001_ECX;
    // SYSCALL counts as present whatever the host reported, so `in` alone decides it. Intel
    // processors report this bit only to code running in 64-bit mode.
    result.EXT_80000001_EDX = (info->uExt1Edx | kSyscall) & in->EXT_80000001_EDX;
    result.EXT_80000007_EDX = info->uExt7Edx & in->EXT_80000007_EDX;
    result.EXT_00000007_EBX = info->uLeaf7Ebx & in->EXT_00000007_EBX;
    result.EXT_0000000D_EAX = info->uLeafDSub1Eax & in->EXT_0000000D_EAX;
    quint32 widths = in->EXT_80000008_EAX;
    // Widths are numbers, not flags, so the smaller one is taken: AND-ing 40 and 39 would give 32.
    widths = lowerByte(widths, 0, addressByte(info->uExt8Eax, 0));
    widths = lowerByte(widths, 1, addressByte(info->uExt8Eax, 1));
    result.EXT_80000008_EAX = widths;
    *out = result;
}

// Changes b alone and leaves its CR4_MASK as it was, so SetCR4Mask must run on b afterwards if the
// two are to agree. Several masks can be folded into one b in any order with the same result.
void CombineCpuFeaturesMasks(_CPU_FEATURES_MASKS* a, _CPU_FEATURES_MASKS* b)
{
    b->FEATURES &= a->FEATURES;
    b->EXT_FEATURES &= a->EXT_FEATURES;
    b->EXT_80000001_ECX &= a->EXT_80000001_ECX;
    b->EXT_80000001_EDX &= a->EXT_80000001_EDX;
    b->EXT_80000007_EDX &= a->EXT_80000007_EDX;
    b->EXT_00000007_EBX &= a->EXT_00000007_EBX;
    b->EXT_0000000D_EAX &= a->EXT_0000000D_EAX;
    b->EXT_80000008_EAX = lowerByte(b->EXT_80000008_EAX, 0, addressByte(a->EXT_80000008_EAX, 0));
    b->EXT_80000008_EAX = lowerByte(b->EXT_80000008_EAX, 1, addressByte(a->EXT_80000008_EAX, 1));
}

// Rebuilds the word from nothing, so the old value does not matter, and bits without a rule below
// stay reserved. The default words with virtualisation on, nested paging off and no feature
// removed give 0xFFEAD800.
void SetCR4Mask(_CPU_FEATURES_MASKS* mask)
{
    // A CR4 bit is reserved (set in the mask) unless the feature it enables is offered.
    const auto reserve = [mask](quint32 bits, bool offered) {
        if (offered)
            mask->CR4_MASK &= ~bits;
        else
            mask->CR4_MASK |= bits;
    };
    const quint32 features = mask->FEATURES;
    const quint32 ext = mask->EXT_FEATURES;
    const quint32 leaf7 = mask->EXT_00000007_EBX;
    // Bits 2 to 8 start out allowed, and bit 9 too when MMX or FXSR is offered; one of them is
    // enough. Bits 0 and 1 are settled by the VME rule below.
    mask->CR4_MASK = (features & 0x1800000) ? 0xFFFFFC01 : 0xFFFFFE01;
    reserve(1u << 10, (features & 0x6000000) || (ext & 0x980201)); // OSXMMEXCPT
    reserve(1u << 18, ext & 0x14000000);                           // OSXSAVE
    reserve(1u << 17, ext & 0x20000);                              // PCIDE
    reserve(0x3, features & kVme);                                 // VME, PVI
    reserve(1u << 13, ext & 0x20);                                 // VMXE
    reserve(1u << 16, leaf7 & 0x1);                                // FSGSBASE
    reserve(1u << 20, leaf7 & 0x80);                               // SMEP
}

// Counts the bits of the highest address. Up to 0xB0000000 bytes (2816 MiB) the answer is 32.
// Above that 0x4FFFFFFF is added, so 4096 MiB reaches 0x14FFFFFFF, needs 33 bits and gives 36.
int MemPhysAddrBits(quint64 sizeMiB)
{
    const quint64 bytes = sizeMiB << 20;
    const quint64 top = bytes > 0xB0000000ull ? bytes + 0x4FFFFFFFull : 0xFFFFFFFFull;
    int bits = 0;
    for (quint64 v = top; v; v >>= 1)
        ++bits;
    // Rounds up to a multiple of four: 33 becomes 36, while 32 stays.
    bits = (bits + 3) & ~3;
    return bits > 40 ? 40 : bits;
}

// The test runs one way: extra features on the destination do no harm, so swapping the arguments
// can change the answer. CR4_MASK is not compared.
int IsCpuCompatible(_CPU_FEATURES_MASKS* source, _CPU_FEATURES_MASKS* destination)
{
    _CPU_FEATURES_MASKS absent = {};
    absent.FEATURES = source->FEATURES & ~destination->FEATURES;
    absent.EXT_FEATURES = source->EXT_FEATURES & ~destination->EXT_FEATURES;
    absent.EXT_80000001_ECX = source->EXT_80000001_ECX & ~destination->EXT_80000001_ECX;
    absent.EXT_80000001_EDX = source->EXT_80000001_EDX & ~destination->EXT_80000001_EDX;
    absent.EXT_80000007_EDX = source->EXT_80000007_EDX & ~destination->EXT_80000007_EDX;
    absent.EXT_00000007_EBX = source->EXT_00000007_EBX & ~destination->EXT_00000007_EBX;
    absent.EXT_0000000D_EAX = source->EXT_0000000D_EAX & ~destination->EXT_0000000D_EAX;
    // The detail print has no entry for widths, so this value does not show below. When only a
    // width falls short, the absent list in the log is empty.
    absent.EXT_80000008_EAX = destination->EXT_80000008_EAX;

    const bool featuresPresent = !(absent.FEATURES | absent.EXT_FEATURES | absent.EXT_80000001_ECX |
                                   absent.EXT_80000001_EDX | absent.EXT_80000007_EDX | absent.EXT_00000007_EBX |
                                   absent.EXT_0000000D_EAX);
    // Each width is compared by itself, as a larger linear width in the whole word would hide a
    // smaller physical one.
    const bool widthsSuffice =
        addressByte(destination->EXT_80000008_EAX, 0) >= addressByte(source->EXT_80000008_EAX, 0) &&
        addressByte(destination->EXT_80000008_EAX, 1) >= addressByte(source->EXT_80000008_EAX, 1);
    if (featuresPresent && widthsSuffice)
        return 1;

    char text[1500];
    log_release("", kTag, 0, "Destination CPU is incompatible with source one");
    PrintCpuFeaturesMaskDetails(destination, text, sizeof text);
    log_release("", kTag, 0, "Destination CPU features: %s", text);
    PrintCpuFeaturesMaskDetails(source, text, sizeof text);
    log_release("", kTag, 0, "Source CPU features     : %s", text);
    PrintCpuFeaturesMaskDetails(&absent, text, sizeof text);
    log_release("", kTag, 0, "Absent CPU features     : %s", text);
    return 0;
}

// Prints the words in the order of the struct, without CR4_MASK. The result is snprintf's: the
// length the full text needs, so a value of `size` or more means it was cut.
int PrintCpuFeaturesMask(_CPU_FEATURES_MASKS* mask, char* buffer, int size)
{
    return snprintf(buffer, size_t(size), "0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x", mask->FEATURES,
                    mask->EXT_FEATURES, mask->EXT_80000001_ECX, mask->EXT_80000001_EDX, mask->EXT_80000007_EDX,
                    mask->EXT_80000008_EAX, mask->EXT_00000007_EBX, mask->EXT_0000000D_EAX);
}

// Family, model and stepping run together in hexadecimal: Intel signature 0x306C3 prints as
// "063C3".
int PrintCpuInfo(_CPUID_INFO* info, char* buffer, int size)
{
    return snprintf(buffer, size_t(size),
                    "%s %02X%X%X [%s] (id=%u) max(%u, 0x%x) 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x",
                    info->szVendor, info->uFamily, info->uModel, info->uSignature & 0xF,
                    info->szBrand[0] ? info->szBrand : "no brand string", info->uVendorId, info->uMaxBasicLeaf,
                    info->uMaxExtLeaf, info->uLeaf1Edx, info->uLeaf1Ecx, info->uExt1Ecx, info->uExt1Edx,
                    info->uExt7Edx, info->uExt8Eax, info->uLeaf7Ebx, info->uLeaf6Ecx);
}

void PrintCpuFeaturesMaskDetails(_CPU_FEATURES_MASKS* mask, char* buffer, int size)
{
    const NamedWord words[] = {
        {mask->FEATURES, kFeatureNames},
        {mask->EXT_FEATURES, kExtFeatureNames},
        {mask->EXT_80000001_ECX, kExt1EcxNames},
        {mask->EXT_80000001_EDX, kExt1EdxNames},
        {mask->EXT_80000007_EDX, kExt7EdxNames},
        {mask->EXT_00000007_EBX, kLeaf7EbxNames},
        {mask->EXT_0000000D_EAX, kLeafDNames},
    };
    printWords(words, int(sizeof words / sizeof words[0]), buffer, size);
}

void PrintCpuFeaturesDetails(_CPUID_INFO* info, char* buffer, int size)
{
    const NamedWord words[] = {
        {info->uLeaf1Edx, kFeatureNames},
        {info->uLeaf1Ecx, kExtFeatureNames},
        {info->uExt1Ecx, kExt1EcxNames},
        {info->uExt1Edx, kExt1EdxNames},
        {info->uExt7Edx, kExt7EdxNames},
        {info->uLeaf7Ebx, kLeaf7EbxNames},
        {info->uLeaf6Ecx, kLeaf6EcxNames},
        {info->uLeafDSub1Eax, kLeafDNames},
    };
    printWords(words, int(sizeof words / sizeof words[0]), buffer, size);
}
