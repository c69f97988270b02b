#pragma once
// The vendor and product names of the public USB identifier list, as the build found it
// (make_usb_ids.py writes the table from the distribution's usb.ids). Both levels are sorted by
// identifier; nothing is parsed at run time.

#include <stdint.h>

struct UsbProductName {
    int32_t id;
    const char* name;  // UTF-8
};

struct UsbVendorName {
    int32_t id;
    const char* name;  // UTF-8
    const UsbProductName* products;
    int productCount;
};

extern const UsbVendorName kUsbVendors[];
extern const int kUsbVendorCount;

// The vendor's row, or null when the list does not name the vendor.
const UsbVendorName* findUsbVendor(unsigned int vendor);
// The product's name within the vendor's row, or null.
const char* findUsbProduct(const UsbVendorName& vendor, unsigned int product);
