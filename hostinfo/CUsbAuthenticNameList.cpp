/*
 * Decides whether two USB system names mean the same device and gives each device a display name
 * that stays stable. LookupName walks the stored identities and asks IsTheSameDevice about each
 * until one matches. That test compares the ids first, then the serial or the location, depending
 * on the black list. The identities and the black list both live in m_preferences, so a new
 * black-list entry changes how later lookups match.
 */
#include "hostinfo/CUsbAuthenticNameList.h"

#include "common/Logger.h"

namespace {

const char kTag[] = "zvsHostInfo";
const char kNoSerial[] = "Empty";

enum SystemNameField { F_LOCATION = 0, F_VENDOR = 1, F_PRODUCT = 2, F_SERIAL = 5 };

QString field(const QString& systemName, int index)
{
    return systemName.section('|', index, index);
}

QString ids(const QString& systemName)
{
    // Gives both fields with their separator, as text. A difference in letter case counts here,
    // while IsDevicesIdEqual compares the ids as numbers.
    return systemName.section('|', F_VENDOR, F_PRODUCT);
}

// Devices that change their product identifier between modes.
struct EquivalentProducts {
    quint16 vendor;
    quint16 products[3];  // 0 ends a shorter group
};

const EquivalentProducts kEquivalentProducts[] = {
    {0x05AC, {0x1000, 0x8205}},
    {0x05AC, {0x8501, 0x8503}},
    {0x0FCA, {0x0001, 0x0004, 0x0006}},
};

bool inGroup(const EquivalentProducts& group, quint16 product)
{
    // Without the zero test, the padding of a two-product group would match a device whose product
    // identifier is 0.
    for (quint16 member : group.products)
        if (member != 0 && member == product)
            return true;
    return false;
}

bool readId(const QString& systemName, int index, quint16* value)
{
    bool ok = false;
    *value = quint16(field(systemName, index).toUInt(&ok, 16));
    return ok;
}

} // namespace

QString UsbName::location(const QString& systemName)
{
    return field(systemName, F_LOCATION);
}

QString UsbName::serial(const QString& systemName)
{
    return field(systemName, F_SERIAL);
}

bool UsbName::sameIdsAndSerial(const QString& a, const QString& b)
{
    return ids(a) == ids(b) && serial(a) == serial(b);
}

bool CUsbAuthenticNameList::IsDevicesIdEqual(const QString& a, const QString& b) const
{
    quint16 vendorA, productA, vendorB, productB;
    // A name with a missing or non-hexadecimal id equals nothing, not even itself.
    if (!readId(a, F_VENDOR, &vendorA) || !readId(a, F_PRODUCT, &productA) || !readId(b, F_VENDOR, &vendorB)
        || !readId(b, F_PRODUCT, &productB) || vendorA != vendorB)
        return false;
    if (productA == productB)
        return true;
    // Both products must be in one group: for vendor 0x05AC, 0x8501 equals 0x8503 but not 0x1000.
    for (const EquivalentProducts& group : kEquivalentProducts)
        if (group.vendor == vendorA && inGroup(group, productA) && inGroup(group, productB))
            return true;
    return false;
}

bool CUsbAuthenticNameList::CheckBlackList(const QString& systemName) const
{
    if (UsbName::serial(systemName) == QLatin1String(kNoSerial))
        return true;
    for (const QString& entry : m_preferences.getUsbBlackList())
        if (UsbName::sameIdsAndSerial(entry, systemName))
            return true;
    return false;
}

bool CUsbAuthenticNameList::AddToBlackList(const QString& systemName)
{
    // A name with the "Empty" serial already counts as black-listed, so it is refused here and
    // never stored.
    if (CheckBlackList(systemName))
        return false;
    QStringList list = m_preferences.getUsbBlackList();
    list.append(systemName);
    m_preferences.setUsbBlackList(list);
    return true;
}

bool CUsbAuthenticNameList::IsTheSameDevice(const QString& a, const QString& b) const
{
    if (!IsDevicesIdEqual(a, b))
        return false;
    if (!CheckBlackList(a))
        return UsbName::serial(a) == UsbName::serial(b);
    // Without a usable serial the location decides, so such a device counts as a different one
    // once its location changes.
    return UsbName::location(a) == UsbName::location(b);
}

QString CUsbAuthenticNameList::LookupName(const QString& systemName, const QString& friendlyName,
                                          _ZLV_USB_DEVICE_TYPE& type)
{
    CDispUsbIdentity* identity = nullptr;
    // Highest number seen for this friendly name. It is incomplete when the loop stops at a match,
    // but then it is not used.
    quint32 highest = 0;
    for (CDispUsbIdentity* known : m_preferences.m_lstUsbIdentity) {
        if (IsTheSameDevice(systemName, known->getSystemName())) {
            identity = known;
            break;
        }
        if (known->getFriendlyName() == friendlyName)
            highest = qMax(highest, known->getIndex());
    }
    if (!identity) {
        identity = new CDispUsbIdentity;
        identity->setFriendlyName(friendlyName);
        // Numbers start at 1 and gaps are not refilled: with 1 and 3 known, the next device gets
        // 4.
        identity->setIndex(highest + 1);
        m_preferences.m_lstUsbIdentity.append(identity);
    }
    // Refreshed for known devices too, since a match allows another location or an equivalent
    // product; the next lookup compares against the latest name.
    identity->setSystemName(systemName);

    // Built from the stored friendly name, which for a known device may differ from the argument.
    QString name = identity->getFriendlyName();
    if (identity->getIndex() >= 2)
        name += QString(" #%1").arg(identity->getIndex());

    if (type != PUDT_OTHER) {
        if (identity->getUsbType() != PUDT_OTHER && identity->getUsbType() != type)
            log_release("", kTag, 0, "Conflicting usb device type (%d, %d)", int(type), int(identity->getUsbType()));
        identity->setUsbType(type);
    } else {
        type = identity->getUsbType();
    }
    return name;
}

void CUsbAuthenticNameList::SetUsbPreferences(const CDispUsbPreferences& prefs)
{
    m_preferences.fromString(prefs.toString(false, false), false, nullptr, nullptr, nullptr);
}
