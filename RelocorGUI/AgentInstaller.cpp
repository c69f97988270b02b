/*
 * Finds the agent installer on disk and builds the texts and links that lead the user to it or to
 * a download page. The installer's path gives the folder URL, and that URL and the localized web
 * links fill the numbered places of the translated texts. Nothing is cached, so a text built later
 * reflects whether the installer is there at that moment.
 */
#include "RelocorGUI/AgentInstaller.h"

#include "RelocorGUI/WizardSettings.h"

#include "agent/app/kit/ProductPaths.h"
#include "agent/app/kit/UiConstants.h"
#include "common/Locale.h"
#include "common/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kInstaller[] = "RelocorAgent/RelocorAgent.exe";
const char kAgentName[] = "Zolvane Relocor Agent";

} // namespace

QString getAgentInstallerPath()
{
    const QString path = QDir(GetProductPath(PRODUCT_PATH_SUPPORT)).absoluteFilePath(QLatin1String(kInstaller));
    if (QFile::exists(path)) {
        log_release("", kCategory, 2, "File '%s' found, path = '%s'", kInstaller, qUtf8Printable(path));
        return path;
    }
    log_release("", kCategory, 2, "Path '%s' not exist", qUtf8Printable(path));
    log_release("", kCategory, 1, "File '%s' NOT found", kInstaller);
    return QString();
}

QString agentInstallerFolderUrl()
{
    const QString installer = getAgentInstallerPath();
    return installer.isEmpty() ? QString() : QStringLiteral("file://%1").arg(QFileInfo(installer).absolutePath());
}

QString agentDownloadPageUrl()
{
    return Locale::getLocalizedWebLink(QStringLiteral(ZLV_AGENT_COMPATIBILITY_DOWNLOAD_URL), QLocale());
}

QString clientDownloadPageUrl()
{
    return Locale::getLocalizedWebLink(QStringLiteral(ZLV_CLIENT_DOWNLOAD_URL), QLocale());
}

QString linkColorName(const QWidget* widget)
{
    return widget->palette().color(QPalette::Current, QPalette::Link).name();
}

QString formatAgentDownloadText(const char* textId)
{
    // Filled at once, so that a folder name holding "%2" stays as it is.
    return QCoreApplication::translate("QObject", textId).arg(agentInstallerFolderUrl(), agentDownloadPageUrl());
}

QString agentInstallText(const char* textId, const QString& linkColor)
{
    const QString text = QCoreApplication::translate("QObject", textId);
    const QString agent = QLatin1String(kAgentName);
    // The link colour is %4 in the app-store text but %3 in the others, which hold one URL fewer;
    // a translation has to keep to the numbering of its own text.
    if (textId == ID_TEXT_INSTALL_ZRV_APPSTORE)
        return text.arg(agent, agentInstallerFolderUrl(), agentDownloadPageUrl(), linkColor);
    return text.arg(agent, clientDownloadPageUrl(), linkColor);
}
