#pragma once
// The USB naming state of an inventory: the USB preferences document, whose identities keep
// device names stable across scans.
//
// A USB system name is "location|vendor|product|speed|state|serial[|more]" (CreateUsbSystemName);
// its ids are the vendor and product fields, its serial the sixth field ("Empty" when the device
// has none) and its location the first. Devices of one friendly name are numbered: the first
// keeps the name, the second is "<name> #2", and so on. Devices that cannot be told apart by
// serial number are black-listed and then told apart by location.

#include "platform/models/CDispUsbPreferences.h"

#include <QString>

class CUsbAuthenticNameList {
public:
    // The display name of the device; the identity list learns the device when it is new. A
    // non-zero type wins over the identity's, a zero type takes the identity's.
    QString LookupName(const QString& systemName, const QString& friendlyName, _ZLV_USB_DEVICE_TYPE& type);
    bool IsTheSameDevice(const QString& a, const QString& b) const;
    // The same vendor, and the same product or two products that stand for one device.
    bool IsDevicesIdEqual(const QString& a, const QString& b) const;
    bool CheckBlackList(const QString& systemName) const;
    // True when the name was not black-listed before.
    bool AddToBlackList(const QString& systemName);

    const CDispUsbPreferences& GetUsbPreferences() const { return m_preferences; }
    // A copy of prefs through its XML text.
    void SetUsbPreferences(const CDispUsbPreferences& prefs);

private:
    CDispUsbPreferences m_preferences;
};

// Fields of a USB system name.
namespace UsbName {
QString location(const QString& systemName);
QString serial(const QString& systemName);
// The same vendor and product texts and the same serial.
bool sameIdsAndSerial(const QString& a, const QString& b);
} // namespace UsbName
