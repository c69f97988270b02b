/*
 * Starts the GUI library and holds its process-wide settings in one GuiState. init() checks the
 * application object, sets the fonts, chooses the Qt Quick backend and installs the two helpers
 * before it marks the library initialized. Without a QApplication it returns before touching the
 * state, so it can be called again later.
 */
#include "platform/zlvgui/ZlvGui.h"

#include "common/Logger.h"
#include "platform/zlvgui/DialogPlacement.h"
#include "platform/zlvgui/FontUtils.h"
#include "platform/zlvgui/KeyboardNavigation.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

struct GuiState {
    bool initialized = false;
    int applicationMode = 0;
    QString appGuiName;
};

GuiState& state()
{
    // Built on first use, so callers do not depend on the order in which static objects are
    // constructed.
    static GuiState s;
    return s;
}

} // namespace

ZlvGuiResult ZlvGui::init(int applicationMode, int options)
{
    Q_UNUSED(options);
    // The cast also fails for a plain QCoreApplication or QGuiApplication, which cannot carry
    // widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ZLV_LOG(L_FATAL, "ZlvGui", "The GUI library needs a graphical application object");
        return ZlvGuiResult::NoApplication;
    }
    state().applicationMode = applicationMode;
    FontUtils::installFontSubstitutes();
    QApplication::setFont(FontUtils::getNormalFont());
    // The agent runs on whatever computer is being migrated, often without working 3D drivers:
    // the declarative content renders in software unless the environment picks a backend.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    KeyboardNavigation::install();
    DialogPlacement::install();
    state().initialized = true;
    return ZlvGuiResult::Ok;
}

bool ZlvGui::isInitialized()
{
    return state().initialized;
}

int ZlvGui::applicationMode()
{
    return state().applicationMode;
}

void ZlvGui::setAppGuiName(const QString& name)
{
    state().appGuiName = name;
}

QString ZlvGui::appGuiName()
{
    // Setting an empty name brings the application name back.
    return state().appGuiName.isEmpty() ? QCoreApplication::applicationName() : state().appGuiName;
}
