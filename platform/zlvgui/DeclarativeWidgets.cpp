/*
 * Registers the QML documents bundled under qrc:/zlvgui/qml as types of module ZlvGui 1.0, a
 * single time per process however often it is called.
 */
#include "platform/zlvgui/DeclarativeWidgets.h"

#include <QQmlEngine>
#include <QUrl>

#include <mutex>

void DeclarativeWidgets::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* element : {"WizardView", "ContentArea", "WizardPage", "HelpButton", "CheckBox", "ToggleButton",
                                    "LineEdit", "IPv4Validator", "BusyIndicator", "ProgressItem", "VmProfileList",
                                    "ZlvListView", "ZF10_HelpButtonStyle", "ZF10_CheckBoxStyle", "ZF10_LineEditStyle",
                                    "ZF10_ZlvListViewStyle"}) {
            // The name serves as both file and type: "CheckBox" maps to
            // qrc:/zlvgui/qml/CheckBox.qml.
            const QUrl url(QStringLiteral("qrc:/zlvgui/qml/%1.qml").arg(QLatin1String(element)));
            qmlRegisterType(url, "ZlvGui", 1, 0, element);
        }
    });
}
