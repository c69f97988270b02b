#pragma once
// Value sets of the host-hardware model. The numbers are what the inventory stores and what the
// XML text of an inventory carries.

#include <QString>

// Kind of a generic device record.
enum _ZLV_DEVICE_TYPE : int {
    PDE_GENERIC_DEVICE = 0,
    PDE_FLOPPY_DISK = 3,
    PDE_OPTICAL_DISK = 5,
    PDE_GENERIC_NETWORK_ADAPTER = 8,
    PDE_SERIAL_PORT = 10,
    PDE_PARALLEL_PORT = 11,
    PDE_SOUND_DEVICE = 12,
    PDE_MIXER_DEVICE = 13,
    PDE_GENERIC_SCSI_DEVICE = 18,
};

// What a USB device is, as far as the inventory tells.
enum _ZLV_USB_DEVICE_TYPE : int {
    PUDT_OTHER = 0,
    PUDT_HUB = 1,
    PUDT_VIDEO = 2,
    PUDT_CAMERA = 3,
    PUDT_AUDIO = 4,
    PUDT_PRINTER = 5,
    PUDT_SCANNER = 6,
    PUDT_BLUETOOTH = 7,
    PUDT_WIRELESS = 8,
    PUDT_COMMUNICATION = 9,
    PUDT_KEYBOARD = 10,
    PUDT_MOUSE = 11,
    PUDT_SMART_CARD = 12,
    PUDT_DISK_STORAGE = 13,
    PUDT_CDROM = 14,
    PUDT_APPLE_IPHONE = 1000,
    PUDT_APPLE_IPOD = 1001,
    PUDT_APPLE_IPAD = 1002,
    PUDT_ETHERNET = 1003,
    PUDT_RIM_BLACKBERRY = 2000,
    PUDT_GARMIN_GPS = 3000,
};

// The name of a USB device type for log lines ("PUDT_DISK_STORAGE"); a number not in the set
// gives "PUDT_<number>".
QString ZLV_USB_DEVICE_TYPE_to_QString(_ZLV_USB_DEVICE_TYPE type);

// Hardware virtualisation of the processor.
enum _ZLV_CPU_HVT : int {
    PHT_NONE = 0,
    PHT_VT_X = 1,
    PHT_AMD_V = 2,
};

// Width of the processor's widest mode.
enum _ZLV_CPU_MODE : int {
    PCM_CPU_MODE_32 = 0,
    PCM_CPU_MODE_64 = 1,
};

enum _ZLV_HOST_OS_TYPE : int {
    PHO_UNKNOWN = 0,
    PHO_LIN = 1,
};

// Class of a PCI device that can be assigned to a virtual machine.
enum _ZLV_GENERIC_PCI_DEVICE_CLASS : int {
    PGD_PCI_NETWORK = 0,
    PGD_PCI_DISPLAY = 1,
    PGD_PCI_SOUND = 2,
    PGD_PCI_OTHER = 3,
};

enum _ZLV_HW_INFO_NET_ADAPTER_TYPE : int {
    PHI_REAL_NET_ADAPTER = 0,
    PHI_VIRTUAL_NET_ADAPTER = 1,
    PHI_WIFI_NET_ADAPTER = 2,
};
