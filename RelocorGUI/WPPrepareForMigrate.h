#pragma once
// Base of the last pages before the migration starts (destination, Windows reactivation notice):
// their Commit has the library prepare the migration, holds the page while a notebook source runs
// on its battery (client side), and warns about password-protected documents.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include <QPointer>

class CBatteryCheckHelper;

class IWPPrepareForMigrate : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    IWPPrepareForMigrate(CAbstractWizardModel& model, int pageId, QObject* parent);
    ~IWPPrepareForMigrate() override;

    // Informs that documents protected by password stay behind; nothing depends on it.
    void showEncryptedDocsWarning();

protected:
    // True: the page may be left now; false: it stays (an error was shown, or the battery check of
    // the source runs and completes the page when it ends).
    bool Commit() override;

    // Lets go of the battery check that has just completed (it is still in its own signal).
    void releaseBatteryCheck();

protected slots:
    // Connected by name: a derived page that declares a slot of this name receives the signal.
    void OnBatteryCheckCompleted();

private:
    QPointer<CBatteryCheckHelper> m_batteryCheckHelper;
};
