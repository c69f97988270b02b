#pragma once
// The style objects that a wizard's page views read as "pageStyle" and "wizardStyle": property maps
// of fonts, colours, sizes and pictures. "zf10" is the dark theme of the product, and the one
// any other style name gets.
//
// pageStyle: normalFont, normalFontSize, textColor, captionColor, highlightColor,
//     disabledTextColor, warningColor, linkColor, contentWidth, contentHeight.
// wizardStyle: selectionImage, selectionHoverImage (border pictures of a selected and a hovered
//     selection button, 8-pixel borders), styleType.

#include <QString>

class QObject;

namespace WizardStyles {

QObject* createPageStyle(const QString& styleType, QObject* parent);
QObject* createWizardStyle(const QString& styleType, QObject* parent);

} // namespace WizardStyles
