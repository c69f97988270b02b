#pragma once
// The application object of a graphical run: one instance per user, the program's names, its
// settings, the help provider and the application controller.

#include "agent/app/AppController.h"
#include "platform/singleapp/QtSingleApplication.h"

#include <QPointer>

class CAppSettings;
class CHelpProvider;

class CAgentApplication : public QtSingleApplication {
    Q_OBJECT
public:
    static constexpr const char* kApplicationId = "Zolvane Relocor Agent";

    CAgentApplication(int& argc, char** argv);
    ~CAgentApplication() override;

    Relocor::AppController* controller() { return &m_controller; }
    CAppSettings* settings() const;
    static bool isAppStoreEdition() { return false; }

public slots:
    // Ends the process with SIGABRT, so that the crash handler reports it.
    void OnCrashItCommand();
    void showHelp(uint topic = 0, QWidget* window = nullptr);
    void showAbout(QWidget* parent = nullptr);

private:
    void init();
    void initApplicationNames();

    QPointer<CAppSettings> m_settings;
    CHelpProvider* m_helpProvider = nullptr;
    Relocor::AppController m_controller;
};
