#include "hostinfo/netconfig/NetworkConfigFile.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/CPreferencesConverter.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkSettings.h"

#include <QDateTime>
#include <QFile>

namespace ZlvNet {

namespace {

// The reader for the file of an application mode; ZAM_UNKNOWN: the current one.
ZLV_RESULT ReadNetworkConfigOfMode(CZolvaneNetworkConfig& config, _ZLV_APPLICATION_MODE mode)
{
    const QString path = mode == ZAM_UNKNOWN ? ZolvaneDirs::getNetworkConfigFilePath()
                                             : ZolvaneDirs::getNetworkConfigFilePath(mode);
    if (path.isEmpty() || !QFile::exists(path)) {
        ZLV_LOG(0, ZLV_NET_LOG, "ReadNetworkConfig: failed to read networking configuration: file %s doesn't exist",
                qPrintable(path));
        return ZLV_ERR_FILE_NOT_FOUND;
    }
    const ZLV_RESULT rc = config.loadFromFile(path, true);
    if (rc == ZLV_S_OK)
        return rc;
    QString text = QStringLiteral("Failed to load network configuration file %1.").arg(path);
    if (rc == ZLV_E_XML_LOAD)
        text += QLatin1Char(' ') + config.GetErrorMessage();
    ZLV_LOG(0, ZLV_NET_LOG, "(%#x : %s  ): %s", rc, netResultName(rc), qPrintable(text));
    return rc;
}

// Only after the current file was found missing: in mode 1 the file of mode 0 is the older
// location, and is copied to the current one.
ZLV_RESULT tryToRecoverNetworkConfig(CZolvaneNetworkConfig& config)
{
    const ZLV_RESULT zlvResult = ReadNetworkConfig(config);
    if (ZLV_ERR_FILE_NOT_FOUND != zlvResult) {
        ZLV_ASSERT(ZLV_FAILED( zlvResult ), ZLV_NET_LOG);
        ZLV_ASSERT(ZLV_ERR_FILE_NOT_FOUND == zlvResult, ZLV_NET_LOG);
        return zlvResult;
    }
    if (ZolvaneDirs::getAppExecuteMode() != ZAM_FENNICK_MAC || ZLV_FAILED(ReadNetworkConfigOfMode(config, ZAM_TAMROW)))
        return ZLV_ERR_FILE_NOT_FOUND;
    ZLV_LOG(0, ZLV_NET_LOG,
            "Network config file does not exist. Try to load config from previous location to provide compatibility.");
    if (ZLV_FAILED(WriteNetworkConfig(config)))
        return ZLV_ERR_FILE_NOT_FOUND;
    return ZLV_S_OK;
}

} // namespace

ZLV_RESULT ReadNetworkConfig(CZolvaneNetworkConfig& config)
{
    return ReadNetworkConfigOfMode(config, ZAM_UNKNOWN);
}

ZLV_RESULT WriteNetworkConfig(CZolvaneNetworkConfig& config)
{
    const QString path = ZolvaneDirs::getNetworkConfigFilePath();
    // Written beside and renamed over: a failed save leaves the old file whole.
    config.enableSafeSave();
    QFile file(path);
    const ZLV_RESULT rc = config.saveToFile(&file, true, true);
    if (ZLV_FAILED(rc)) {
        ZLV_LOG(0, ZLV_NET_LOG, "Can't write network configuration to file %s", qPrintable(path));
        return rc;
    }
    return ZLV_S_OK;
}

ZLV_RESULT InitNetworkConfig(CZolvaneNetworkConfig& config, bool& changed)
{
    changed = false;
    const _ZLV_APPLICATION_MODE mode = ZolvaneDirs::getAppExecuteMode();
    const QString path = ZolvaneDirs::getNetworkConfigFilePath();

    ZLV_RESULT rc = ReadNetworkConfig(config);
    if (rc == ZLV_ERR_FILE_NOT_FOUND) {
        rc = tryToRecoverNetworkConfig(config);
        if (ZLV_SUCCEEDED(rc)) {
            changed = true;
            return ZLV_S_OK;
        }
        ZLV_LOG(0, ZLV_NET_LOG, "Unable to restore network config by error %s %#x", netResultName(rc), rc);
    }

    if (ZLV_SUCCEEDED(rc)) {
        if (!PatchConfig(&config))
            return ZLV_S_OK;
    } else {
        if (rc == ZLV_ERR_FILE_NOT_FOUND) {
            ZLV_LOG(0, ZLV_NET_LOG, "Network config file does not exist. Trying to create file ... [%s]",
                    qPrintable(path));
        } else {
            // A damaged file is kept aside, never overwritten.
            const QString backup = path + QStringLiteral(".BACKUP.") +
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
            ZLV_LOG(0, ZLV_NET_LOG, "%s",
                    qPrintable(QStringLiteral("Current configuration will be stored to %1. Network will start "
                                              "with default configuration.")
                                   .arg(backup)));
            if (!QFile::rename(path, backup)) {
                ZLV_LOG(0, ZLV_NET_LOG, "ERROR in NetworkConfig recovering: Can't rename '%s' ==> '%s'",
                        qPrintable(path), qPrintable(backup));
                return ZLV_NET_E_FAILED;
            }
        }
        FillDefaultConfiguration(&config);
        if (rc == ZLV_ERR_FILE_NOT_FOUND && mode == ZAM_FENNICK_MAC &&
            !Zolvane::CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config))
            ZLV_LOG(0, ZLV_NET_LOG, "No ZF3 configuration exists or conversion failed. Creating new %s",
                    qPrintable(path));
    }

    if (ZLV_FAILED(WriteNetworkConfig(config)))
        return ZLV_NET_E_FAILED;
    changed = true;
    return ZLV_S_OK;
}

void InitConfigLibrary(const CZolvaneNetworkConfig* config)
{
    if (!config)
        return;
    initSystemFlags(config->getSystemFlags());
    setIPv6Enabled(config->isIPv6Enabled());
    setTapEnabled(SfGetUINT32("devices.net.tap", 0) != 0);
}

} // namespace ZlvNet
