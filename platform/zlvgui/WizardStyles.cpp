/*
 * Supplies a wizard's views with style values from fixed tables, each turned into a QML property
 * map by propertyMap(). Both creators ignore the style name, and a call makes a new map, so
 * changing one map does not affect another.
 */
#include "platform/zlvgui/WizardStyles.h"

#include <QColor>
#include <QQmlPropertyMap>
#include <QUrl>

namespace {

// The page area of the library's frame: the frame's content less the title and the contents list.
const int kContentWidth = 780;
const int kContentHeight = 425;

// QML reads the keys of such a map as ordinary properties. The parent owns the map; with a null
// parent the caller has to delete it.
QObject* propertyMap(const QVariantHash& values, QObject* parent)
{
    auto* map = new QQmlPropertyMap(parent);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map->insert(it.key(), it.value());
    return map;
}

} // namespace

QObject* WizardStyles::createPageStyle(const QString&, QObject* parent)
{
    // captionColor is white with an alpha of 204 out of 255, so 80 percent opaque, and takes on
    // some of the background behind it.
    return propertyMap({{QStringLiteral("normalFont"), QStringLiteral("Segoe UI")},
                        {QStringLiteral("normalFontSize"), 13},
                        {QStringLiteral("textColor"), QColor(0xcc, 0xcc, 0xcc)},
                        {QStringLiteral("captionColor"), QColor(255, 255, 255, 204)},
                        {QStringLiteral("highlightColor"), QColor(255, 255, 255)},
                        {QStringLiteral("disabledTextColor"), QColor(0x80, 0x80, 0x80)},
                        {QStringLiteral("warningColor"), QColor(QStringLiteral("gold"))},
                        {QStringLiteral("linkColor"), QColor(0xaa, 0xdd, 0xf0)},
                        {QStringLiteral("contentWidth"), kContentWidth},
                        {QStringLiteral("contentHeight"), kContentHeight}},
                       parent);
}

QObject* WizardStyles::createWizardStyle(const QString&, QObject* parent)
{
    return propertyMap(
        {{QStringLiteral("selectionImage"), QUrl(QStringLiteral("qrc:/zlvgui/pixmaps/selection.png"))},
         {QStringLiteral("selectionHoverImage"), QUrl(QStringLiteral("qrc:/zlvgui/pixmaps/selection_hover.png"))},
         {QStringLiteral("styleType"), QStringLiteral("zf10")}},
        parent);
}
