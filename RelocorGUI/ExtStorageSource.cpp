/*
 * Checks what the user chose and gives the migration library the configuration file it stands for.
 * Both sources end in handOver(), so a valid result means the library accepted the file.
 */
#include "RelocorGUI/ExtStorageSource.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char kCategory[] = "RelocorWizardModel";
const char kAppStoreConfig[] = "zlvzrcf.xml";
const char kVmConfig[] = "config.zvs";

} // namespace

int CExtStorageSource::handOver(const QString& file)
{
    const ZLV_INT32 rc = ZlvZRVMigration_SetZlvConfigFile(m_hMigration, QSTR2UTF8(file));
    if (rc >= 0)
        return ESVR_VALID;
    ZLV_LOG(L_FATAL, kCategory, "Error: Failed to set zlv config file as '%s'. error 0x%X", qPrintable(file),
            unsigned(rc));
    return ESVR_REJECTED;
}

int CFennickExtStorageSource::setConfigFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return ESVR_FILE_NOT_FOUND;
    return handOver(path);
}

int CAppStoreExtStorageSource::setConfigFile(const QString& path)
{
    const QFileInfo chosen(path);
    if (path.isEmpty() || !chosen.exists())
        return ESVR_PATH_NOT_FOUND;
    // A chosen file stands for the folder that holds it.
    const QDir folder(chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath());
    const bool vmConfig = QFileInfo::exists(folder.filePath(kVmConfig));
    // zlvzrcf.xml marks the current agent's data, but config.zvs is handed over when both are
    // there. Without the first, config.zvs or an .hdd entry points to an older agent.
    if (QFileInfo::exists(folder.filePath(kAppStoreConfig)))
        return handOver(folder.absoluteFilePath(vmConfig ? kVmConfig : kAppStoreConfig));
    if (vmConfig)
        return ESVR_OLDER_AGENT;
    // Only folders match, hidden ones included; a plain file with this ending does not count.
    const QStringList disks = folder.entryList({QStringLiteral("*.hdd")},
                                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    return disks.isEmpty() ? ESVR_NO_VM_DATA : ESVR_OLDER_AGENT;
}
