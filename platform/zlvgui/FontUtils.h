#pragma once
// Fonts of the library's look. The product's font families are not installed here: "Segoe UI"
// and its variants resolve to DejaVu Sans, so windows render alike on every machine.

#include <QFont>

namespace FontUtils {

// Third-level heading; `bold` picks the bold weight.
QFont getH3Font(bool bold = false);
// Body text; `bold` picks the bold weight.
QFont getNormalFont(bool bold = false);

// Small print: status lines, notes under a control.
QFont getSmallFont(bool bold = false);

// Maps the product's font families onto the installed one; idempotent.
void installFontSubstitutes();

} // namespace FontUtils
