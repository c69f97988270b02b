#pragma once
// The three themes: each joins a fixed selection of the style sheets into one sheet, anew on
// every call.

#include <QString>

// The agent's theme.
class ZF10_Theme {
public:
    // Check box, button, combo box, line edit, tree view, header view, caps-lock indicator, radio
    // button, text edit; without the font and menu sheets.
    static QString getStyleSheet();
};

class ZF7_ThemeDark {
public:
    // Check box, button, combo box, line edit, tree view, header view, caps-lock indicator, text edit.
    static QString getThemeStyleSheet();
};

class ZB7_Theme {
public:
    static const char* const ID_STYLE_SHEET_COMMON;
    static const char* const ID_STYLE_SHEET_PUSH_BUTTON;
    static const char* const ID_STYLE_SHEET_LINE_EDIT;

    // Common, push button, line edit, then the ZF7 dark check box, combo box, tree view, header
    // view and text edit.
    static QString getStyleSheets();
};
