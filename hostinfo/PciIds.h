#pragma once
// The PCI name tables, generated at build time from the distribution's pci.ids: rows sorted by
// identifier and ended by a row with a null name; `pci_ids` names join the vendor's name and the
// device's name with a blank.

#include <QtGlobal>

struct PciVendorName {
    quint32 vendor;
    const char* name;
};

struct PciDeviceName {
    quint32 vendor;
    quint32 device;
    const char* name;
};

extern const PciVendorName pci_ven_ids[];
extern const int pci_ven_ids_count;
extern const PciDeviceName pci_ids[];
extern const int pci_ids_count;

// The UTF-8 names of the tables; null when the list has no such row.
const char* pciVendorName(quint32 vendor);
const char* pciDeviceName(quint32 vendor, quint32 device);
