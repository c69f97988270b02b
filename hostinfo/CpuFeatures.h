#pragma once
// The host processor's identification read through CPUID into one record, and the feature
// words a virtual machine on this host sees: the default set, restricted to what the host has,
// compared between two computers, and printed for the log ("zvsHostInfo", level 0).

#include <QtGlobal>

#include <functional>

// The processor record: byte-packed, zero-filled before it is filled.
#pragma pack(push, 1)
struct _CPUID_INFO {
    quint32 uMaxBasicLeaf;    // EAX of leaf 0
    char szVendor[13];        // EBX, EDX, ECX of leaf 0 and a NUL
    char szBrand[49];         // leaves 0x80000002-4 and a NUL; all NUL when not read
    quint32 uSignature;       // EAX of leaf 1: stepping 0-3, model 4-7, family 8-11,
                              // extended model 16-19, extended family 20-27
    quint32 uLeaf1Ebx;
    quint32 uLeaf1Ecx;        // feature word EXT_FEATURES
    quint32 uLeaf1Edx;        // feature word FEATURES
    quint32 uPerfmonEax;      // leaf 0xA
    quint32 uPerfmonEbx;
    quint32 uPerfmonEdx;      // only from perfmon version 2
    quint32 uXsaveSize;       // EBX of leaf 0xD.0; 512 when that leaf is not read
    quint32 uMaxExtLeaf;      // EAX of leaf 0x80000000
    quint32 uExt1Ecx;         // leaf 0x80000001
    quint32 uExt1Edx;
    quint32 uExt7Edx;         // leaf 0x80000007
    quint32 uExt8Eax;         // leaf 0x80000008: physical address width in bits 0-7, linear 8-15
    quint32 uLeaf6Ecx;
    quint32 uLeaf7Ebx;        // leaf 7.0; 0 when that leaf is not read
    quint32 uLeafDSub1Eax;    // leaf 0xD.1
    quint32 uVendorId;        // CpuVendor
    quint32 uFamily;          // display family and model
    quint32 uModel;
};
#pragma pack(pop)
static_assert(sizeof(_CPUID_INFO) == 142, "packed processor record");

enum CpuVendor : quint32 {
    CPU_VENDOR_OTHER = 0,
    CPU_VENDOR_INTEL = 1,
    CPU_VENDOR_AMD = 2,
};

// Feature words of a processor as a virtual machine sees them.
struct _CPU_FEATURES_MASKS {
    quint32 CR4_MASK;          // CR4 bits the guest may not set; only SetCR4Mask writes it
    quint32 FEATURES;          // leaf 1 EDX
    quint32 EXT_FEATURES;      // leaf 1 ECX
    quint32 EXT_80000001_ECX;
    quint32 EXT_80000001_EDX;
    quint32 EXT_80000007_EDX;
    quint32 EXT_80000008_EAX;  // byte 0: physical address width, byte 1: linear (bit counts)
    quint32 EXT_00000007_EBX;
    quint32 EXT_0000000D_EAX;  // leaf 0xD.1 EAX
};

// Executes CPUID: eax and ecx carry the leaf and sub-leaf in; the four receive the registers.
using CpuidFunction = std::function<void(unsigned int& eax, unsigned int& ecx, unsigned int& edx, unsigned int& ebx)>;

// Fills the record from this processor: 1, or 0 for a processor the platform does not run on
// (no leaves, or a vendor other than Intel and AMD).
int GetHostCpuFeatures(_CPUID_INFO* info);
// The same from another CPUID source.
int GetCpuFeaturesFrom(const CpuidFunction& cpuid, _CPUID_INFO* info);

// 1 when the processor has what a virtual machine needs, else 0 with the missing piece logged.
int ValidateCpuFeatures(_CPUID_INFO* info);
// The default feature set of a virtual machine; `hvt` is the hardware-virtualisation word
// (bits 0-1 equal to 1: virtualisation on; bit 2: nested paging).
void GetDefaultVMCpuFeaturesMask(quint64 hvt, _CPUID_INFO* info, _CPU_FEATURES_MASKS* mask);
// Restricts `in` to what the host has, into `out` (which may be `in`); the CR4 mask stays.
void AdjustCpuFeaturesCompatibility(_CPUID_INFO* info, _CPU_FEATURES_MASKS* in, _CPU_FEATURES_MASKS* out);
// Narrows b by a: the feature words AND-ed, the address widths lowered.
void CombineCpuFeaturesMasks(_CPU_FEATURES_MASKS* a, _CPU_FEATURES_MASKS* b);
void SetCR4Mask(_CPU_FEATURES_MASKS* mask);
// Physical address width for the memory size in MiB: 32, 36 or 40.
int MemPhysAddrBits(quint64 sizeMiB);
// 1 when a machine with the source's features can run on the destination; else 0 with the
// difference logged.
int IsCpuCompatible(_CPU_FEATURES_MASKS* source, _CPU_FEATURES_MASKS* destination);

int PrintCpuFeaturesMask(_CPU_FEATURES_MASKS* mask, char* buffer, int size);
int PrintCpuInfo(_CPUID_INFO* info, char* buffer, int size);
void PrintCpuFeaturesMaskDetails(_CPU_FEATURES_MASKS* mask, char* buffer, int size);
void PrintCpuFeaturesDetails(_CPUID_INFO* info, char* buffer, int size);
