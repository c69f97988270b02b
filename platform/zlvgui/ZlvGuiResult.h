#pragma once
// Result codes of the GUI library, its dialog results and message kinds.

#include "common/ZlvResult.h"

#include <QtGlobal>

enum class [[nodiscard]] ZlvGuiResult : ZLV_RESULT {
    Ok = toZlvResult(ZlvResult::Ok),
    NoApplication = 0x80A00001u,     // the library needs a QApplication
    ContentLoad = 0x80A00002u,       // declarative content failed to load
    ContentHostGone = 0x80A00003u,   // the item or widget an area stood on is gone
};

constexpr ZLV_RESULT toZlvResult(ZlvGuiResult code) { return codeValue(code); }

// What CBaseDialog::exec returns for a CMessageBox: the pressed button, else closed.
enum MessageBoxResult : int {
    MBR_CLOSED = 0,
    MBR_BUTTON1 = 1,
    MBR_BUTTON2 = 2,
    MBR_BUTTON3 = 3,
};

// Message kinds of MessageParams: a kind with the failure bit set is shown as an error box.
enum : quint32 {
    MESSAGE_KIND_INFORMATION = 0,
    MESSAGE_KIND_COMPONENTS_MISSING = 0x80000007u,
};
