#pragma once
// Puts the agent's main window into the content window: the QML frame, and inside its page area
// the waiting page or the migration-progress page, as the server's connection state asks.

#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/GuiTypes.h"

#include <QVariantMap>

class CContentArea;
class QWidget;

namespace Relocor {

class CMainWndContentProviderPrivate;
class CServerModel;

class CMainWndContentProvider : public CContentProvider {
    Q_OBJECT
public:
    static constexpr const char* kMainWindowQml = "qrc:/qml/MainWindow.qml";

    CMainWndContentProvider(CContentArea* area, CServerModel* model, QObject* parent = nullptr);

    // The content object of the frame; it announces contentLoaded once shown.
    QObject* loadMainWindow(const QVariantMap& contextProperties, GUI::ContentAnimationType animation);

    // The user closes the window: the controller stops the server, then the program ends.
    bool onCloseRequest() override;

    // The page shown now (a QWidget), null while none.
    QWidget* currentPage() const;

signals:
    void mainWndClosed();
    void mainWndContentUnloaded();
    void passcodeSubmitted(const QString& passcode);
    void useExternalStorageSelected();
    void helpClicked();

private:
    CMainWndContentProviderPrivate* d;
};

// The main window's look on a page: transparent over the frame, the ZF10 theme and its text colours.
void applyMainWindowTheme(QWidget* page);

} // namespace Relocor
