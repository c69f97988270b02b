#pragma once
// The library's declarative elements, module "ZlvGui 1.0": WizardView (contentRect, footerArea),
// ContentArea, HelpButton, CheckBox and the styles ZF10_HelpButtonStyle and ZF10_CheckBoxStyle.

namespace DeclarativeWidgets {

// Registers the elements; before any declarative content, idempotent.
void initialize();

} // namespace DeclarativeWidgets
