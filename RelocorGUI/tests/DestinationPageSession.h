#pragma once
// The destination page of a wizard over the scenario backend, with its widgets and the journal of
// the library calls it made.

#include "WizardSession.h"

#include "RelocorGUI/WPDestinationPath.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/CFilePathSelector.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWizardPage>

class DestinationPageSession {
public:
    // `type`: the migration type the connection pages would have set.
    DestinationPageSession(int side, quint32 flags, const QByteArray& scenario, ZLV_INT32 type = MT_UNKNOWN)
        : wizard(side, flags, scenario)
    {
        if (wizard.initResult != 0)
            return;
        if (type != MT_UNKNOWN)
            ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), type);
        wizard.logic()->TurnClientNotifications(true);
        page = qobject_cast<CWPDestinationPath*>(wizard.page(WP_DESTINATION_PATH));
    }
    ~DestinationPageSession()
    {
        if (wizard.initResult == 0)
            wizard.logic()->TurnClientNotifications(false);
    }

    bool ready() const { return page != nullptr; }
    // The users' documents come along (the documents page would have chosen so).
    void migrateDocuments(ZLV_INT32 mode = DMM_CURRENT_USER)
    {
        ZlvZRVMigration_SetDocsMigrationMode(wizard.logic()->GetMigrationHandle(), mode);
    }
    void enter() { page->enterPage(GUI::ForwardDirection); }

    template <typename W = QWidget>
    W* widget(const char* name) const
    {
        return page->sourcePage()->findChild<W*>(QLatin1String(name));
    }
    QLineEdit* name() const { return widget<QLineEdit>("m_leVmName"); }
    CFilePathSelector* location() const { return widget<CFilePathSelector>("m_frmVmLocation"); }
    QLabel* label(const char* name) const { return widget<QLabel>(name); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }

    // The journal's calls of one function.
    QList<QJsonObject> calls(const char* function) { return wizard.scenario().calls(QLatin1String(function)); }
    // Argument `index` of each call of the function, as text (numbers in decimal).
    QStringList args(const char* function, int index)
    {
        QStringList values;
        for (const QJsonObject& call : calls(function)) {
            const QJsonValue value = call.value("args").toArray().at(index);
            values << (value.isString() ? value.toString() : QString::number(value.toDouble(), 'f', 0));
        }
        return values;
    }
    // The position of the first call of the function in the journal; -1 when it was not called.
    int firstCall(const char* function)
    {
        const QList<QJsonObject> lines = wizard.scenario().journal();
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].value("call").toString() == QLatin1String(function))
                return i;
        }
        return -1;
    }

    WizardSession wizard;
    CWPDestinationPath* page = nullptr;
};
