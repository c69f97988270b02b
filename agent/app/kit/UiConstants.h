#pragma once
// The table of UI constants: named style sheets and named English UI texts. The program uses the
// pointers themselves; a text passes through the translation system where it is shown.

// UI texts: the ID_TEXT_* and IDS_* names.
#define ZLV_UI_TEXT(name, text) extern const char* const name;
#include "agent/app/kit/UiTexts.def"
#undef ZLV_UI_TEXT

// Style sheets of the ZF10 theme, the agent's.
extern const char* const ID_STYLE_SHEET_ZF10_THEME_CHECK_BOX;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_BUTTON;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_COMBO_BOX;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_LINE_EDIT;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_TREE_VIEW;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_HEADER_VIEW;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON;
// Text colours by the dynamic properties captionColor, highlightColor and warningColor.
extern const char* const ID_STYLE_SHEET_ZF10_THEME_FONT;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_MENU;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_MENU_COMMON;
extern const char* const ID_STYLE_SHEET_ZF10_THEME_MENU_NO_ICONS;

// Style sheets of the older dark theme.
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_COMBO_BOX;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_LINE_EDIT;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_TREE_VIEW;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_HEADER_VIEW;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_CAPS_LOCK_INDICATOR;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_MENU;
extern const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_MENU_NO_ICONS;

// General-purpose sheets. ID_STYLE_SHEET_TAB_BAR takes %1 border width, %2 horizontal and
// %3 vertical padding.
extern const char* const ID_STYLE_SHEET_TAB_BAR;
extern const char* const ID_STYLE_SHEET_PROGRESS_BAR;
extern const char* const ID_STYLE_SHEET_HIDE_SIDEBAR_BUTTON;
extern const char* const ID_STYLE_SHEET_TEXTURED_CHECK_BOX;
extern const char* const ID_STYLE_SHEET_WIZARD_COMBOBOX;
extern const char* const ID_STYLE_SHEET_TEXTURED_CHECK_BOX_MARBO;
extern const char* const ID_STYLE_SHEET_TEXTURED_BUTTON_MARBO;
extern const char* const ID_STYLE_SHEET_AERO_PUSH_BUTTON;
extern const char* const ID_STYLE_SHEET_AERO_CHECK_BOX;
