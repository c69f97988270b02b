#pragma once
// The hardware inventory of this computer, collected section by section into one host-hardware
// document (CHostHardwareInfo). The problem report builds one object, calls updateData with
// every section bit set, reads the document and destroys the object.
//
// Log lines go to "zvsHostInfo". One thread uses an object at a time; the process-wide caches
// (VT-d status, hardware-virtualisation features, processor vendor) are shared by all objects.

#include "diskimage/Partition.h"
#include "hostinfo/CUsbAuthenticNameList.h"
#include "platform/models/CHostHardwareInfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <future>
#include <map>

// Section bits of updateData and refresh; bits not listed select nothing.
enum HostInfoSection : quint64 {
    HIS_FLOPPY_DISKS = 1ull << 3,
    HIS_OPTICAL_DISKS = 1ull << 5,
    HIS_HARD_DISKS = 1ull << 6,       // also selects the USB devices
    HIS_NETWORK_ADAPTERS = 1ull << 8,
    HIS_SERIAL_PORTS = 1ull << 10,
    HIS_PARALLEL_PORTS = 1ull << 11,
    HIS_SOUND_DEVICES = 1ull << 12,
    HIS_USB_DEVICES = 1ull << 15,
    HIS_PRINTERS = 1ull << 16,
    HIS_PCI_DEVICES = 1ull << 17,
    HIS_SCSI_DEVICES = 1ull << 18,
    HIS_MEMORY = 1ull << 23,
    HIS_CPU = 1ull << 24,
    HIS_OS_VERSION = 1ull << 25,
    HIS_MOBILE_DEVICE = 1ull << 26,
    HIS_ALL = ~0ull,
};

// The VT-d status before the hypervisor device has answered.
const int kVtdStatusNotAsked = int(0xBAADC0DE);
// The hardware-virtualisation word when the hypervisor device does not answer: present but not
// usable.
const quint64 kHvtFeaturesUnknown = 3;

class CDspHostInfo {
public:
    CDspHostInfo();
    ~CDspHostInfo();
    CDspHostInfo(const CDspHostInfo&) = delete;
    CDspHostInfo& operator=(const CDspHostInfo&) = delete;

    // Builds a new inventory and collects the selected sections into it.
    void updateData(quint64 mask);
    // Collects the selected sections into the current inventory.
    void refresh(quint64 mask);
    // Bit 0: list the primary video card among the PCI devices too.
    void setRefreshFlags(unsigned int flags) { m_nRefreshFlags = flags; }
    CUsbAuthenticNameList& getUsbAuthentic() { return m_usbAuthentic; }
    // Replaces the inventory by an empty one.
    void cleanupClassProperties();
    // The inventory of the last updateData; null before the first. The object keeps it.
    CHostHardwareInfo* getHostHardwareInfo() const { return m_pHostHwInfo; }

    // Memory and processor sections.
    void updateMemSettings();
    void GetCpuCommon();

    // 1 Intel, 2 AMD, 0 other; copies the 12-character vendor text and its NUL when given.
    static int GetCpuVendor(unsigned char* vendorText);
    static quint64 GetHvtFeatures();
    static int GetVtdStatus();
    // A request to the hypervisor device: 0, -1 when the device cannot be opened, else the
    // request's failure code.
    static int HypIoControl(unsigned long code, void* arg, unsigned int size);
    static bool IsProcessorSupportIA32e();
    // The largest memory of a virtual machine in MiB.
    static unsigned int getMaxVmMem();
    static bool Get64BitStatus();
    static QString getSystemBitness();
    static QString getKernelBitness();
    static QString GetOsVersionStringRepresentation();

    // Linux probes (CHostInfo_lin.cpp).
    void GetCpu();
    // Total memory in MiB; 256 when /proc/meminfo does not tell.
    static quint32 getMemTotal();
    void GetOsVersion();
    // Fills either or both of the version record and its text form.
    static void GetOsVersion(CHwOsVersion* ver, QString* text);
    void GetMobileDevice();
    static int getMaxDisplays() { return 2; }
    void GetPrinterList() {}
    void getAdvancedMemoryInfo() {}

    // Hard disks and their partition trees (HostDisks.cpp). The scanners below call, for each
    // whole-disk path, CheckAddHdd and, when it answers false, HddAddToList; after the scan
    // DropUnprocessedHdd. Model texts keep host paths; the disk is opened through the host root.
    //
    // Opens the disk, reads its partition table and appends a disk record with its partition
    // tree; false (one log line) when the disk cannot be opened, its table cannot be read or
    // the record cannot be made. A size of 0 takes the disk's own.
    bool HddAddToList(const QString& name, const QString& path, quint64 size, unsigned int index, bool removable,
                      bool external, QList<CHwHardDisk*>& list);
    // Records the path for this scan: true when it was recorded already.
    bool CheckAddHdd(const QString& path);
    // Removes (and deletes) the disks of the list that this scan did not record and readies the
    // others for the next scan; the number removed.
    int DropUnprocessedHdd(QList<CHwHardDisk*>& list);
    // The partition map as a tree: the MBR entries and the GPT entries at the top, the records
    // of each extended boot record below the extended record that leads to it. Records whose
    // parent is not in the map are dropped. Always 0.
    int ConvertToHardwareInfo(QList<CHwHddPartition*>& out, const CPartition::Map& parts, const QString& diskPath);
    // Logs the tree; the number of partitions of the list (not counting sub-partitions).
    static int DumpParts(int level, QList<CHwHddPartition*>& parts);

    // Network adapters (NetworkAdapters.cpp): the limits, then the adapter list once per model.
    void updateNetworkInfo();
    void GetNETList();

    // Device node probes (CHostInfoNodes_lin.cpp). Directories are host paths, read through
    // the host root.
    //
    // Fills the scan list with the entry names of dir that NameFilter keeps, sorted.
    void BuildDirList(const char* dir, const char* pattern);
    // 1 keeps the name, 0 drops it, against the pattern of the scan in progress ('?' one
    // character, '*' up to the next pattern character, without backtracking).
    int NameFilter(const char* name) const;
    const QStringList& scanList() const { return m_lstScan; }
    void GetHDDList();
    // The hard-disk section of a refresh: GetHDDList, then the list in device-id order.
    void GetSortedHDDList();
    // The whole disks of the by-id links; targets gets the local path each link resolves to.
    void GetHddUdevList(QList<CHwHardDisk*>& list, QSet<QString>* targets = nullptr);
    // IDE disks of /proc/ide, then the whole disks of /sys/block (or the "sd?" nodes without it).
    void GetHddDevList(QList<CHwHardDisk*>& list);
    // Every whole hard disk of /sys/block whose node does not resolve to a local path of
    // `listed`; false when /sys/block cannot be read.
    bool GetHddSysList(QList<CHwHardDisk*>& list, const QSet<QString>& listed);
    void GetCDList();
    void GetScsiList();
    void GetFDDList();
    void GetLPTList();
    void GetCOMList();
    void BuildCOMList(const char* pattern, QList<CHwGenericDevice*>& list);

    // USB devices (UsbNames.cpp, UsbDevices_lin.cpp). A scan hands each device to
    // LookupOrCreateUSBDevice with the model objects of the last scan in `previous`; a reused
    // object is taken out of it and the caller deletes what is left.
    void GetUSBList();
    void GetPCSCList(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices);
    void LookupOrCreateUSBDevice(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices,
                                 const QString& systemName, const QString& friendlyName, _ZLV_USB_DEVICE_TYPE type);
    // A virtual USB mass-storage device for each hard disk the USB preferences ask for.
    void GetDiskUsbAliases(QList<CHwUsbDevice*>& previous, QList<CHwUsbDevice*>& devices);
    bool isDiskUsbAliasNeeded(CHwHardDisk* disk);
    static QString CreateUsbSystemName(const QString& location, unsigned int vendor, unsigned int product,
                                       const QString& speed, const QString& state, const QString& serial);
    // "<vendor name> - <product name>" from the USB name table; the class is not used.
    static QString CreateUsbFriendlyName(unsigned int deviceClass, unsigned int vendor, unsigned int product);
    static bool CheckUsbFriendlyName(const QString& name);
    static _ZLV_USB_DEVICE_TYPE UsbDEV2PUDT(unsigned int vendor, unsigned int product);
    // An argument of -1 is a value the caller does not know; it matches only rows that take any.
    static _ZLV_USB_DEVICE_TYPE UsbIFC2PUDT(unsigned int deviceClass, unsigned int subClass, unsigned int protocol);

    // PCI devices the hypervisor driver can assign (PciDevices.cpp); only with VT-d status 1.
    void GetGenericPciDeviceList();
    // "Vendor Device" from the built-in pci.ids table; empty when the pair is not in it.
    static QString CreatePCIFriendlyName(unsigned int vendor, unsigned int device);
    // For a video card: whether it is one of the cards supported for direct use.
    static void GenericPciDeviceSupport(CHwGenericPciDevice* device);

    // Sound devices through PortAudio (SoundDevices.cpp). A system name is "index|default|SHA-1
    // of the user name": index -1 is no device, the hash finds a device again after PortAudio
    // renumbers them.
    //
    // PortAudio index of the default capture (input) or playback device, -1 for none (and for a
    // default through the PulseAudio plug-in), or a PortAudio error code.
    static int get_default_sound_id(bool input);
    static QString make_sound_user_name(int index, bool isDefault);
    static QString make_sound_system_name(int index, bool isDefault);
    // The two default entries, the devices in PortAudio order, then the two "None" entries.
    void GetSoundLists();
    static QString GetDefaultSoundOutputSystemName();
    static QString GetDefaultSoundInputSystemName();
    // False when the name cannot be read or names a device no longer listed; each pointer may
    // be null.
    static bool ParseSoundSystemName(bool input, const QString& systemName, int* index, bool* isDefault,
                                     bool* isNone);

    // Forgets the process-wide caches, as at process start; for tests.
    static void resetProcessCaches();

private:
    void startSound(quint64 mask);
    void releaseSound();
    void CommonConstructor();
    void CommonDestructor();
    // Display name and add, for each whole-disk node of a scan.
    void addHddNode(const QString& displayName, const QString& path, QList<CHwHardDisk*>& list);
    // The capture (input) or playback device whose user name has this hash: true with *id set,
    // or when PortAudio cannot start (*id kept).
    static bool findSoundDevice(bool input, const QString& hash, int* id);

    QStringList m_lstScan;                      // names of the last directory scan
    QByteArray m_scanPattern;                   // pattern of the scan in progress; null between scans
    CHostHardwareInfo* m_pHostHwInfo = nullptr; // owned
    unsigned int m_nRefreshFlags = 0;
    std::future<int> m_soundStart;              // PortAudio's start beside the other probes (startSound())
    int m_soundRanBefore = -1;                  // while it is held: whether PortAudio ran before it
    std::map<QString, bool> m_mapDiskNames;     // disks of the current scan, and whether seen
    CUsbAuthenticNameList m_usbAuthentic;
};

// Attributes of a USB device or interface directory under /sys/bus/usb/devices (read through the
// host root): one number ("%x" or "%d"; -1 when the file does not open or holds none), or one
// line without its trailing blanks and control characters, read as Latin-1 (empty on failure).
int ReadUsbAttrHex(const char* device, const char* attribute);
int ReadUsbAttrDec(const char* device, const char* attribute);
QString ReadUsbAttrString(const char* device, const char* attribute);

// The driver query of the USB connect node: the device's place and identity.
struct UsbConnectQuery {
    quint32 location;   // bus in bits 24-31, port path below the root hub in bits 0-23
    quint16 vendor;
    quint16 product;
    quint32 serialLength;  // at most 255; 0 without a serial
    char serial[256];
};
static_assert(sizeof(UsbConnectQuery) == 268, "the driver reads 268 bytes");
// _IOWR('U', 3, 268) on "/dev/zlv_usb_connect".
const unsigned long kUsbConnectQueryRequest = 0xC10C5503;
// The location identifier of a device directory name ("2-1.4" gives 0x02140000); false for
// names that are not a device below a root hub (interfaces, hubs, more than six levels).
bool UsbLocationOf(const char* name, quint32* location);

// Version numbers of a kernel release text: "3.10.0-123.el7.x86_64" gives 3, 10, 0 and
// "2.6.32-431.el6.i686" 2, 6, 32. A field that is missing or not a number gives 0.
struct KernelVersion {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int subMinor = 0;
};
KernelVersion ParseKernelRelease(const QString& release);

// One line describing the distribution, from the first release source that opens (the
// lsb_release command among them); empty when none does or it says nothing.
QString GetDistributionName();
