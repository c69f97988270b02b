/*
 * Builds each theme's sheet by appending constant sheets, in the order written, to one string.
 * Order matters where rules of equal weight meet, since Qt lets the later one win.
 */
#include "agent/app/kit/Themes.h"

#include "agent/app/kit/UiConstants.h"

#include <initializer_list>

namespace {

QString join(std::initializer_list<const char*> sheets)
{
    QString result;
    // The sheets are plain ASCII, so reading them as Latin-1 loses nothing; a character beyond
    // Latin-1 would come out garbled.
    for (const char* sheet : sheets)
        result += QString::fromLatin1(sheet);
    return result;
}

} // namespace

QString ZF10_Theme::getStyleSheet()
{
    return join({ID_STYLE_SHEET_ZF10_THEME_CHECK_BOX, ID_STYLE_SHEET_ZF10_THEME_BUTTON,
                 ID_STYLE_SHEET_ZF10_THEME_COMBO_BOX, ID_STYLE_SHEET_ZF10_THEME_LINE_EDIT,
                 ID_STYLE_SHEET_ZF10_THEME_TREE_VIEW, ID_STYLE_SHEET_ZF10_THEME_HEADER_VIEW,
                 ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR, ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON,
                 ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT});
}

QString ZF7_ThemeDark::getThemeStyleSheet()
{
    return join({ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX, ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_COMBO_BOX, ID_STYLE_SHEET_ZF7_THEME_DARK_LINE_EDIT,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_TREE_VIEW, ID_STYLE_SHEET_ZF7_THEME_DARK_HEADER_VIEW,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_CAPS_LOCK_INDICATOR, ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT});
}

QString ZB7_Theme::getStyleSheets()
{
    // Unqualified, the first three names find the class's own members; the other five are the
    // global ZF7 sheets.
    return join({ID_STYLE_SHEET_COMMON, ID_STYLE_SHEET_PUSH_BUTTON, ID_STYLE_SHEET_LINE_EDIT,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX, ID_STYLE_SHEET_ZF7_THEME_DARK_COMBO_BOX,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_TREE_VIEW, ID_STYLE_SHEET_ZF7_THEME_DARK_HEADER_VIEW,
                 ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT});
}
