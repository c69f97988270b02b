#include "hostinfo/usbids/UsbIds.h"

#include <algorithm>

namespace {

template <class Row>
const Row* findRow(const Row* rows, int count, unsigned int id)
{
    const Row* end = rows + count;
    const Row* row = std::lower_bound(rows, end, id, [](const Row& r, unsigned int key) { return unsigned(r.id) < key; });
    return row != end && unsigned(row->id) == id ? row : nullptr;
}

} // namespace

const UsbVendorName* findUsbVendor(unsigned int vendor)
{
    return findRow(kUsbVendors, kUsbVendorCount, vendor);
}

const char* findUsbProduct(const UsbVendorName& vendor, unsigned int product)
{
    const UsbProductName* row = findRow(vendor.products, vendor.productCount, product);
    return row ? row->name : nullptr;
}
