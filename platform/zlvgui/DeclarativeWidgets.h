#pragma once
// The library's declarative elements, module "ZlvGui 1.0":
//   frames:   WizardView (contentRect, footerArea), ContentArea, WizardPage (root of a wizard page)
//   controls: HelpButton, CheckBox, ToggleButton, LineEdit, IPv4Validator, BusyIndicator
//   views:    ProgressItem (of a CAbstractProgressOperation), VmProfileList (of
//             CVmProfileDataObject::vmProfiles), ZlvListView
//   styles:   ZF10_HelpButtonStyle, ZF10_CheckBoxStyle, ZF10_LineEditStyle, ZF10_ZlvListViewStyle
// and the script "qrc:/zlvgui/qml/ExclusiveGroup.js" (one checked ToggleButton of a group).

namespace DeclarativeWidgets {

// Registers the elements; before any declarative content, idempotent.
void initialize();

} // namespace DeclarativeWidgets
