// The wizard's pages after the connection on the agent's side, over the migration-agent library's
// scenario backend: the installation files, the automatic logon (the password asked, and refused
// by the source), the documents and the summary.

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "gallery/Gallery.h"
#include "gallery/WizardPages.h"

#include <QQuickItem>

namespace {

const char kScenario[] = R"({"source": {"computer": {
    "name": "PC1",
    "os": {"type": 2, "version": "0x809", "fullName": "Windows XP Professional", "x64": false},
    "user": {"name": "jdoe", "domain": "PC1", "displayName": "John Doe"}}}})";

CRelocorWizardModel* agentModel()
{
    return GalleryWizard::makeModel(kScenario, WizardSide::Agent, WizardFlags::AgentDefaults, WizardProduct::Sorvi,
                                    true);
}

// The box ticked and, when refused, a password typed; no cursor blinks in the field.
QWidget* autoLogonPage(const char* passwordState)
{
    const QString state = QString::fromLatin1(passwordState);
    return GalleryWizard::qmlPage(agentModel(), WP_ENABLE_AUTO_LOGON, [state](QQuickItem* view) {
        view->setProperty("autoLogonChecked", true);
        if (state != QStringLiteral("enterPassword"))
            view->setProperty("password", QStringLiteral("not-the-password"));
        view->setProperty("passwordState", state);
        if (auto* input = view->findChild<QQuickItem*>(QStringLiteral("lineEditInput")))
            input->setFocus(false);
    });
}

} // namespace

ZLV_GALLERY_WINDOW("page-install-files", [] { return GalleryWizard::widgetPage(agentModel(), WP_INSTALL_DISK); });
ZLV_GALLERY_WINDOW("page-autologon-enter-password", [] { return autoLogonPage("enterPassword"); });
ZLV_GALLERY_WINDOW("page-autologon-wrong-password", [] { return autoLogonPage("wrongPassword"); });
ZLV_GALLERY_WINDOW("page-documents", [] { return GalleryWizard::widgetPage(agentModel(), WP_EXCLUDE_DOCS_MIGRATION); });
ZLV_GALLERY_WINDOW("page-summary", [] { return GalleryWizard::qmlPage(agentModel(), WP_SUMMARY); });
