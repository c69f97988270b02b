/*
 * Joins fixed widget rules with the theme's menu, font and page rules into one sheet; among
 * equally specific rules Qt applies the later one, so order matters.
 */
#include "RelocorGUI/WizardModelParams.h"

#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"

QString wizardStyleSheet()
{
    return QStringLiteral("QWizardPage { background-color: transparent; }") +
           QStringLiteral("CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }") +
           QStringLiteral("CMultilineCheckBox { qproperty-labelIndent: 5; }") +
           QString::fromUtf8(ID_STYLE_SHEET_ZF10_THEME_MENU) + QString::fromUtf8(ID_STYLE_SHEET_ZF10_THEME_FONT) +
           ZF10_Theme::getStyleSheet();
}
