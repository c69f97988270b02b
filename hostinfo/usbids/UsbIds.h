#pragma once
// The vendor and product names of the public USB identifier list, as the build found it
// (cmake/make_id_tables.py writes the tables from the distribution's usb.ids). Both tables are
// sorted by identifier; nothing is parsed at run time. A row holds where its name starts in
// `kUsbNames`, not a pointer: the tables then need no relocation when a program starts.

#include <stdint.h>

extern const char kUsbNames[];

struct UsbVendorName {
    uint32_t vendor;
    uint32_t nameAt;
    const char* name() const { return nameAt == 0xffffffffu ? nullptr : kUsbNames + nameAt; }  // UTF-8
};

struct UsbProductName {
    uint32_t vendor;
    uint32_t product;
    uint32_t nameAt;
    const char* name() const { return nameAt == 0xffffffffu ? nullptr : kUsbNames + nameAt; }  // UTF-8
};

extern const UsbVendorName kUsbVendors[];
extern const int kUsbVendors_count;
extern const UsbProductName kUsbProducts[];
extern const int kUsbProducts_count;

// The names, or null when the list does not name the vendor or the product.
const char* findUsbVendor(unsigned int vendor);
const char* findUsbProduct(unsigned int vendor, unsigned int product);
