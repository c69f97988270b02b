/*
 * Holds the text of the style sheets as string literals, which the compiler joins with the picture
 * folder macros, so nothing is built at run time. The pointers are constant-initialised and can be
 * used even while other static objects are being constructed. A const at namespace scope is local
 * to its file unless it was declared extern before, so the include of UiConstants.h is what lets
 * other files link to these names. Within a sheet Qt applies the rule of higher specificity and,
 * where that is equal, the later one; several sheets below depend on their order for that reason.
 */
#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"

// Folders of the themes' pictures.
#define ZF10 ":/pixmaps/ZF10_Theme/"
#define ZF7 ":/pixmaps/ZF7_ThemeDark/"
#define ZB7 ":/pixmaps/ZB7_Theme/"

// ZF10: the dark theme of the agent. Its pictures are resources of the kit.

const char* const ID_STYLE_SHEET_ZF10_THEME_CHECK_BOX =
    "QCheckBox::indicator { width: 22px; height: 20px; }"
    "QCheckBox::indicator:unchecked { border-image: url(" ZF10 "checkbox_unchecked.png); }"
    "QCheckBox::indicator:unchecked:pressed { border-image: url(" ZF10 "checkbox_unchecked_pressed.png); }"
    "QCheckBox::indicator:unchecked:disabled { border-image: url(" ZF10 "checkbox_unchecked_disabled.png); }"
    "QCheckBox::indicator:checked { border-image: url(" ZF10 "checkbox_checked.png); }"
    "QCheckBox::indicator:checked:pressed { border-image: url(" ZF10 "checkbox_checked_pressed.png); }"
    "QCheckBox::indicator:checked:disabled { border-image: url(" ZF10 "checkbox_checked_disabled.png); }";

// The slices 4 4 4 5 (top, right, bottom, left) match the border widths, so the picture's edges
// keep their size while its middle stretches. A pressed button usually has the mouse over it too,
// so the pressed rule must follow the hover rule to win.
const char* const ID_STYLE_SHEET_ZF10_THEME_BUTTON =
    "QPushButton { color: rgba( 255, 255, 255, 80% ); padding-left: 10px; padding-right: 10px;"
    " min-width: 60px; min-height: 25px; border-width: 4px 4px 4px 5px;"
    " border-image: url(" ZF10 "button.png) 4 4 4 5; }"
    "QPushButton:hover { border-image: url(" ZF10 "button_over.png) 4 4 4 5; }"
    "QPushButton:pressed { border-image: url(" ZF10 "button_pressed.png) 4 4 4 5; }"
    "QPushButton:disabled { color: rgba( 255, 255, 255, 35% );"
    " border-image: url(" ZF10 "button_disabled.png) 4 4 4 5; }";

// The drop-down part has no width and the arrow no image, so an arrow can only come from the
// picture: its right slice of 16 pixels is drawn unstretched in the right border. The state "on"
// means that the popup is open.
const char* const ID_STYLE_SHEET_ZF10_THEME_COMBO_BOX =
    "QComboBox { color: white; padding-left: 6px; border-width: 4px 16px 4px 4px;"
    " border-image: url(" ZF10 "combobox.png) 4 16 4 4; }"
    "QComboBox:disabled { border-image: url(" ZF10 "combobox_disabled.png) 4 16 4 4; }"
    "QComboBox:on { border-image: url(" ZF10 "combobox_pressed.png) 4 16 4 4; }"
    "QComboBox::drop-down { border: none; width: 0px; }"
    "QComboBox::down-arrow { image: none; }";

const char* const ID_STYLE_SHEET_ZF10_THEME_LINE_EDIT =
    "QLineEdit { color: white; min-height: 21px; padding-left: 3px; border-width: 3px;"
    " border-image: url(" ZF10 "textbox.png) 3; }"
    "QLineEdit:disabled { color: #aaaaaa; border-image: url(" ZF10 "textbox_disabled.png) 3; }";

// Same values as the line edit sheet, so that both kinds of field look alike; change them
// together.
const char* const ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT =
    "QTextEdit { color: white; min-height: 21px; padding-left: 3px; border-width: 3px;"
    " border-image: url(" ZF10 "textbox.png) 3; }"
    "QTextEdit:disabled { color: #aaaaaa; border-image: url(" ZF10 "textbox_disabled.png) 3; }";

// The selected item reuses the frame picture with slices of 1 instead of 3. The alpha 150 is on
// the scale to 255, about 59%, unlike the percentages used elsewhere.
const char* const ID_STYLE_SHEET_ZF10_THEME_TREE_VIEW =
    "QTreeView { border-width: 3px; border-image: url(" ZF10 "textbox.png) 3; }"
    "QTreeView::item:selected { border-width: 1px; border-image: url(" ZF10 "textbox.png) 1; }"
    "QTreeView::item:disabled { color: rgba( 236, 236, 236, 150 ); }"
    "QTreeView::corner { background: transparent; }";

// The gradient runs from top to bottom, y 0 to 1, and fades white from alpha 30 of 255 (about 12%)
// to 8 (about 3%).
const char* const ID_STYLE_SHEET_ZF10_THEME_HEADER_VIEW =
    "QHeaderView { background: transparent; }"
    "QHeaderView::section { color: rgba( 255, 255, 255, 80% ); padding: 2px 4px; border: none;"
    " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
    " stop: 0 rgba( 255, 255, 255, 30 ), stop: 1 rgba( 255, 255, 255, 8 )); }";

// Matches only labels whose dynamic property capsLockIndicator is true. Qt does not reevaluate
// such a selector by itself when the property changes later; the widget has to be polished again.
// The picture lies at the resource root, outside the theme's folder.
const char* const ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR =
    "QLabel[capsLockIndicator='true'] { image: url(:/caps_lock_white.png); }";

const char* const ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON =
    "QRadioButton { spacing: 12px; }"
    "QRadioButton::indicator { width: 20px; height: 20px; }"
    "QRadioButton::indicator:unchecked { image: url(" ZF10 "radiobtn-unchecked.png); }"
    "QRadioButton::indicator:unchecked:pressed { image: url(" ZF10 "radiobtn-unchecked-pressed.png); }"
    "QRadioButton::indicator:unchecked:disabled { image: url(" ZF10 "radiobtn-unchecked-disabled.png); }"
    "QRadioButton::indicator:checked { image: url(" ZF10 "radiobtn-checked.png); }"
    "QRadioButton::indicator:checked:pressed { image: url(" ZF10 "radiobtn-checked-pressed.png); }"
    "QRadioButton::indicator:checked:disabled { image: url(" ZF10 "radiobtn-checked-disabled.png); }";

// The three property rules weigh as much as the disabled rule and come after it, so a disabled
// caption keeps its 80% white instead of falling to 20%. Among themselves the last one wins: a
// widget with both highlightColor and warningColor set is gold.
const char* const ID_STYLE_SHEET_ZF10_THEME_FONT =
    "QWidget { color: rgba( 255, 255, 255, 45% ); font-family: \"Segoe UI\"; font-size: 11pt; }"
    "QWidget:disabled { color: rgba( 255, 255, 255, 20% ); }"
    "QWidget[captionColor='true'] { color: rgba( 255, 255, 255, 80% ); }"
    "QWidget[highlightColor='true'] { color: rgb( 255, 255, 255 ); }"
    "QWidget[warningColor='true'] { color: gold; }";

// Rules shared by the three menu sheets below. As a macro of literals it can be joined with
// further literals at compile time, which a const char* could not. A selected item changes its
// text colour only; its background stays transparent.
#define ZF10_MENU_RULES                                                                                  \
    "QMenu { background-color: #333438; border: 1px solid #4a4b50; border-radius: 4px; }"              \
    "QMenu::item { color: rgba( 255, 255, 255, 70% ); background: transparent; }"                       \
    "QMenu::item:selected { color: #aaddf0; }"                                                          \
    "QMenu::item:disabled { color: rgba( 255, 255, 255, 25% ); }"                                       \
    "QMenu::separator { height: 1px; background: #4a4b50; margin: 4px 8px; }"

// The second item rule adds the padding to the colours of the shared one, as they set different
// properties. The 32 pixels on the left leave room for the icon, itself moved in by 16.
const char* const ID_STYLE_SHEET_ZF10_THEME_MENU =
    ZF10_MENU_RULES
    "QMenu::icon { padding-left: 16px; }"
    "QMenu::item { padding: 4px 12px 4px 32px; }";

// Sets no item padding, so a user of this sheet can add its own.
const char* const ID_STYLE_SHEET_ZF10_THEME_MENU_COMMON = ZF10_MENU_RULES;

// Without icons the left padding equals the right one, 12 pixels.
const char* const ID_STYLE_SHEET_ZF10_THEME_MENU_NO_ICONS =
    ZF10_MENU_RULES
    "QMenu::item { padding: 4px 12px; }";

#undef ZF10_MENU_RULES

// ZF7 dark: its pictures are not among the kit's resources.

const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX =
    "QCheckBox { color: #ececec; }"
    "QCheckBox::indicator { width: 16px; height: 16px; }"
    "QCheckBox::indicator:unchecked { image: url(" ZF7 "checkbox_unchecked.png); }"
    "QCheckBox::indicator:checked { image: url(" ZF7 "checkbox_checked.png); }"
    "QCheckBox::indicator:disabled { image: url(" ZF7 "checkbox_disabled.png); }";

// There is no hover rule, and a disabled button changes only its text colour: it keeps the normal
// picture.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON =
    "QPushButton { color: #ececec; min-width: 60px; min-height: 18px; padding: 0px 8px; border-width: 3px;"
    " border-image: url(" ZF7 "button.png) 3; }"
    "QPushButton:pressed { border-image: url(" ZF7 "button_pressed.png) 3; }"
    "QPushButton:disabled { color: #808080; }";

// As in the ZF10 sheet, the wide right slice, here 14 pixels, takes the place of the drop-down
// part, which has no width.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_COMBO_BOX =
    "QComboBox { color: #ececec; border-width: 3px 14px 3px 3px;"
    " border-image: url(" ZF7 "combobox.png) 3 14 3 3; }"
    "QComboBox::drop-down { border: none; width: 0px; }";

// Used by the ZF7 dark theme alone; ZB7 brings its own line edit sheet, though it borrows the text
// edit sheet below.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_LINE_EDIT =
    "QLineEdit { color: #ececec; border-width: 2px; border-image: url(" ZF7 "textbox.png) 2; }";

const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT =
    "QTextEdit { color: #ececec; border-width: 2px; border-image: url(" ZF7 "textbox.png) 2; }";

// Also part of the ZB7 theme, as are the check box, combo box, header view and text edit sheets of
// this group, so a change here shows in both themes.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_TREE_VIEW =
    "QTreeView { color: #ececec; border-width: 2px; border-image: url(" ZF7 "textbox.png) 2; }"
    "QTreeView::item:disabled { color: #808080; }";

const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_HEADER_VIEW =
    "QHeaderView { background: transparent; }"
    "QHeaderView::section { color: #ececec; border: none; background: rgba( 255, 255, 255, 20 ); }";

// Same text as the ZF10 sheet, with the same picture from the resource root.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_CAPS_LOCK_INDICATOR =
    "QLabel[capsLockIndicator='true'] { image: url(:/caps_lock_white.png); }";

// The left padding of 28 pixels, against 12 in the sheet without icons, is the only difference
// between the two.
const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_MENU =
    "QMenu { background-color: rgb(22, 22, 22); border: 1px solid #404040; }"
    "QMenu::item { color: #ececec; padding: 4px 12px 4px 28px; }"
    "QMenu::item:selected { background-color: #404040; }";

const char* const ID_STYLE_SHEET_ZF7_THEME_DARK_MENU_NO_ICONS =
    "QMenu { background-color: rgb(22, 22, 22); border: 1px solid #404040; }"
    "QMenu::item { color: #ececec; padding: 4px 12px; }"
    "QMenu::item:selected { background-color: #404040; }";

// ZB7: its pictures are not among the kit's resources either.

const char* const ZB7_Theme::ID_STYLE_SHEET_COMMON =
    "* { color: white; }"
    "QWidget { font-family: \"Segoe UI regular\"; font-size: 10pt; }"
    "CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }";

// The pressed rule follows the hover rule for the same reason as in ZF10: both match a button
// pressed under the mouse.
const char* const ZB7_Theme::ID_STYLE_SHEET_PUSH_BUTTON =
    "QPushButton { color: white; min-width: 60px; min-height: 18px; border-width: 3px;"
    " border-image: url(" ZB7 "button.png) 3; }"
    "QPushButton:hover { border-image: url(" ZB7 "button_hovered.png) 3; }"
    "QPushButton:pressed { border-image: url(" ZB7 "button_pressed.png) 3; }";

// Black text overrides the white of the common sheet, because a type selector weighs more than
// "*", whatever the order of the sheets.
const char* const ZB7_Theme::ID_STYLE_SHEET_LINE_EDIT =
    "QLineEdit { color: black; border-width: 2px; border-image: url(" ZB7 "textbox.png) 2; }";

// General-purpose sheets, not applied by the agent.

const char* const ID_STYLE_SHEET_TAB_BAR =
    "QTabBar::tab { border: %1px solid #8f8f91; padding: %3px %2px; }"
    "QTabBar::tab:selected { background: #d0d0d0; }";

// The chunk is the filled part of the bar; its colour is independent of the frame's.
const char* const ID_STYLE_SHEET_PROGRESS_BAR =
    "QProgressBar { border: 1px solid #7a7a7a; border-radius: 3px; text-align: center; }"
    "QProgressBar::chunk { background-color: #4a90d9; }";

const char* const ID_STYLE_SHEET_HIDE_SIDEBAR_BUTTON =
    "QToolButton { border: none; background: transparent; }";

const char* const ID_STYLE_SHEET_TEXTURED_CHECK_BOX =
    "QCheckBox { color: #202020; spacing: 6px; }";

const char* const ID_STYLE_SHEET_WIZARD_COMBOBOX =
    "QComboBox { min-height: 22px; padding-left: 4px; }";

const char* const ID_STYLE_SHEET_TEXTURED_CHECK_BOX_MARBO =
    "QCheckBox { color: #303030; spacing: 6px; }";

const char* const ID_STYLE_SHEET_TEXTURED_BUTTON_MARBO =
    "QPushButton { color: #303030; min-width: 60px; min-height: 22px; }";

const char* const ID_STYLE_SHEET_AERO_PUSH_BUTTON =
    "QPushButton { min-width: 75px; min-height: 23px; }";

const char* const ID_STYLE_SHEET_AERO_CHECK_BOX =
    "QCheckBox { spacing: 5px; }";
