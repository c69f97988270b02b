#pragma once
// The PCI name tables, generated at build time from the distribution's pci.ids: rows sorted by
// identifier and ended by a row with a null name; `pci_ids` names join the vendor's name and the
// device's name with a blank. A row holds where its name starts in `pci_names`, not a pointer:
// the tables then need no relocation when a program starts.

#include <QtGlobal>

extern const char pci_names[];

struct PciVendorName {
    quint32 vendor;
    quint32 nameAt;
    const char* name() const { return nameAt == 0xffffffffu ? nullptr : pci_names + nameAt; }
};

struct PciDeviceName {
    quint32 vendor;
    quint32 device;
    quint32 nameAt;
    const char* name() const { return nameAt == 0xffffffffu ? nullptr : pci_names + nameAt; }
};

extern const PciVendorName pci_ven_ids[];
extern const int pci_ven_ids_count;
extern const PciDeviceName pci_ids[];
extern const int pci_ids_count;

// The UTF-8 names of the tables; null when the list has no such row.
const char* pciVendorName(quint32 vendor);
const char* pciDeviceName(quint32 vendor, quint32 device);
