#include "RelocorGUI/AgentInstaller.h"

#include "agent/app/kit/ProductPaths.h"
#include "common/Logger.h"

#include <QDir>
#include <QFile>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kInstaller[] = "RelocorAgent/RelocorAgent.exe";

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
