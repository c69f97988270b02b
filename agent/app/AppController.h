#pragma once
// Decides what the one content window shows: the main window first, the migration wizard when the
// user chooses external storage, and the main window again when the wizard is left from its
// first page. Any other end of the wizard, or closing the main window, ends the program.

#include "agent/app/MainWndController.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class CContentArea;
class CContentWindow;
class CRelocorWizardModel;
struct WizardModelParams;

namespace Relocor {

class AppController : public QObject {
    Q_OBJECT
public:
    explicit AppController(QObject* parent);
    ~AppController() override;

    // Shows the main window; once, by the entry point.
    void start();
    // The wizard in `area` (a new window when null): 0, or the model's negative error code.
    int startWizardModel(CContentArea* area);

    // The wizard's parameters for these program arguments.
    static WizardModelParams wizardModelParams(const QStringList& arguments);
    static QVariantMap contentStyleProperties();
    // The agent's one window, not shown yet: it keeps the size its content asks for, within the
    // room its screen has.
    static CContentWindow* createContentWindow();

    CContentWindow* contentWindow() const;
    // Deletes the content providers while the window stands, so their views free what they show.
    void releaseContent();
    MainWndController* mainWndController() const { return m_mainWndController; }
    CRelocorWizardModel* wizardModel() const;

private slots:
    void onUseExternalStorageSelected();
    void onMainWndClosed(MainWndController::CloseReason reason);
    void onRelocorWizardModelFinished(int result);
    void showHelpTopic(int topic);

private:
    QObject* createMainWndController(CContentArea* area, GUI::ContentAnimationType animation);

    QPointer<QObject> m_application;
    QPointer<MainWndController> m_mainWndController;
    QPointer<CContentWindow> m_contentWindow;
    QPointer<CRelocorWizardModel> m_wizardModel;
};

} // namespace Relocor
