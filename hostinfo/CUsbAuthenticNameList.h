#pragma once
// The USB naming state of an inventory: the USB preferences document, whose identities keep
// device names stable across scans.

#include "platform/models/CDispUsbPreferences.h"

class CUsbAuthenticNameList {
public:
    const CDispUsbPreferences& GetUsbPreferences() const { return m_preferences; }

private:
    CDispUsbPreferences m_preferences;
};
