// The GUI library's own windows: the content window with the declarative elements.

#include "gallery/Gallery.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/WidgetUtils.h"

namespace {

QWidget* declarativeFrame()
{
    auto* window = new CContentWindow;
    WidgetUtils::setWindowResizeEnabled(window, false);
    window->contentWidget()->contentArea()->setContent(
        new CQmlContentInfo(QUrl(QStringLiteral("qrc:/gallery/qml/DeclarativeFrame.qml")), nullptr, {}),
        GUI::NoAnimation);
    return window;
}

} // namespace

ZLV_GALLERY_WINDOW("declarative-frame", declarativeFrame);
