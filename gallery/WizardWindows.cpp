// The wizard's own windows: the status box of the battery check.

#include "RelocorGUI/CStatusCheckMessageBox.h"
#include "agent/app/kit/UiConstants.h"
#include "gallery/Gallery.h"

namespace {

QWidget* batteryBox(const char* message, const char* description)
{
    auto* box = new CStatusCheckMessageBox;
    box->setTexts(QObject::tr(message), QObject::tr(description));
    box->setStatusText(QObject::tr(ID_TEXT_CHECKING_BATTERY_STATE));
    box->setButtons(QObject::tr(ID_TEXT_BTN_CONTINUE_ANYWAY), QString(), QString());
    // A spinning indicator never settles.
    box->setAnimation(false);
    return box;
}

} // namespace

ZLV_GALLERY_WINDOW("status-battery-host",
                   [] { return batteryBox(ID_TEXT_PLUG_POWER_CABLE_HOST_SHORT, ID_TEXT_PLUG_POWER_CABLE_HOST_LONG); });
ZLV_GALLERY_WINDOW("status-battery-source",
                   [] { return batteryBox(ID_TEXT_PLUG_POWER_CABLE_SOURCE_SHORT, ID_TEXT_PLUG_POWER_CABLE_SOURCE_LONG); });
