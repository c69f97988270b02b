/*
 * Turns a USB device type into the spelling of its enumerator by searching a constant table of
 * values and names, and builds a name from the number when no row matches.
 */
#include "platform/models/HostHardwareTypes.h"

QString ZLV_USB_DEVICE_TYPE_to_QString(_ZLV_USB_DEVICE_TYPE type)
{
    // Kept by hand beside the enum: a new enumerator needs a row here, or it is written by number,
    // as the unlisted value 15 gives "PUDT_15".
    static const struct {
        _ZLV_USB_DEVICE_TYPE type;
        const char* name;
    } kNames[] = {
        {PUDT_OTHER, "PUDT_OTHER"},
        {PUDT_HUB, "PUDT_HUB"},
        {PUDT_VIDEO, "PUDT_VIDEO"},
        {PUDT_CAMERA, "PUDT_CAMERA"},
        {PUDT_AUDIO, "PUDT_AUDIO"},
        {PUDT_PRINTER, "PUDT_PRINTER"},
        {PUDT_SCANNER, "PUDT_SCANNER"},
        {PUDT_BLUETOOTH, "PUDT_BLUETOOTH"},
        {PUDT_WIRELESS, "PUDT_WIRELESS"},
        {PUDT_COMMUNICATION, "PUDT_COMMUNICATION"},
        {PUDT_KEYBOARD, "PUDT_KEYBOARD"},
        {PUDT_MOUSE, "PUDT_MOUSE"},
        {PUDT_SMART_CARD, "PUDT_SMART_CARD"},
        {PUDT_DISK_STORAGE, "PUDT_DISK_STORAGE"},
        {PUDT_CDROM, "PUDT_CDROM"},
        {PUDT_APPLE_IPHONE, "PUDT_APPLE_IPHONE"},
        {PUDT_APPLE_IPOD, "PUDT_APPLE_IPOD"},
        {PUDT_APPLE_IPAD, "PUDT_APPLE_IPAD"},
        {PUDT_ETHERNET, "PUDT_ETHERNET"},
        {PUDT_RIM_BLACKBERRY, "PUDT_RIM_BLACKBERRY"},
        {PUDT_GARMIN_GPS, "PUDT_GARMIN_GPS"},
    };
    for (const auto& entry : kNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("PUDT_%1").arg(int(type));
}
