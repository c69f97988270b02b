/*
 * Finds the names of USB vendors and products by binary search in the sorted tables, and gives
 * null for an identifier without a row or a name.
 */
#include "hostinfo/usbids/UsbIds.h"

#include <algorithm>
#include <utility>

const char* findUsbVendor(unsigned int vendor)
{
    const UsbVendorName* end = kUsbVendors + kUsbVendors_count;
    const UsbVendorName* row =
        std::lower_bound(kUsbVendors, end, vendor, [](const UsbVendorName& r, unsigned int key) { return r.vendor < key; });
    return row != end && row->vendor == vendor ? row->name() : nullptr;
}

const char* findUsbProduct(unsigned int vendor, unsigned int product)
{
    using Key = std::pair<unsigned int, unsigned int>;
    const UsbProductName* end = kUsbProducts + kUsbProducts_count;
    // Pairs compare by vendor first, then by product, which is the order the table must have.
    const UsbProductName* row = std::lower_bound(kUsbProducts, end, Key(vendor, product), [](const UsbProductName& r, const Key& key) {
        return Key(r.vendor, r.product) < key;
    });
    return row != end && row->vendor == vendor && row->product == product ? row->name() : nullptr;
}
