/*
 * Defines the UI texts; the included header gives them external linkage.
 */
#include "agent/app/kit/UiConstants.h"

// Expands each entry to a definition, where the header's macro of the same name makes a
// declaration.
#define ZLV_UI_TEXT(name, text) const char* const name = text;
#include "agent/app/kit/UiTexts.def"
#undef ZLV_UI_TEXT
