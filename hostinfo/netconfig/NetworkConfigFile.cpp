/*
 * Obtains a usable network configuration from disk and saves it back. InitNetworkConfig drives the
 * work: it reads the current file, tries the older location when that file is missing, and
 * otherwise patches what was loaded or builds defaults, then writes the result. Reads of either
 * location go through one reader that logs its failures, so callers decide only by the NetResult.
 * InitConfigLibrary does not touch the file; it passes switches on from a configuration that is
 * already filled.
 */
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
NetResult ReadNetworkConfigOfMode(CZolvaneNetworkConfig& config, _ZLV_APPLICATION_MODE mode)
{
    const QString path = mode == ZAM_UNKNOWN ? ZolvaneDirs::getNetworkConfigFilePath()
                                             : ZolvaneDirs::getNetworkConfigFilePath(mode);
    // A mode without a path counts as a missing file, so both cases take the same recovery route.
    if (path.isEmpty() || !QFile::exists(path)) {
        ZLV_LOG(0, ZLV_NET_LOG, "ReadNetworkConfig: failed to read networking configuration: file %s doesn't exist",
                qPrintable(path));
        return NetResult::FileNotFound;
    }
    const NetResult rc = asNetResult(config.loadFromFile(path, true));
    if (rc == NetResult::Ok)
        return rc;
    QString text = QStringLiteral("Failed to load network configuration file %1.").arg(path);
    if (rc == asNetResult(ZLV_E_XML_LOAD))
        text += QLatin1Char(' ') + config.GetErrorMessage();
    ZLV_LOG(0, ZLV_NET_LOG, "(%#x : %s  ): %s", toZlvResult(rc), netResultName(rc), qPrintable(text));
    return rc;
}

// Only after the current file was found missing: in mode 1 the file of mode 0 is the older
// location, and is copied to the current one.
NetResult tryToRecoverNetworkConfig(CZolvaneNetworkConfig& config)
{
    // The file is read again here, so one that has appeared since the caller's read ends the
    // recovery and its result goes back unchanged.
    const NetResult zlvResult = ReadNetworkConfig(config);
    if (NetResult::FileNotFound != zlvResult) {
        ZLV_ASSERT(ZLV_FAILED( zlvResult ), ZLV_NET_LOG);
        ZLV_ASSERT(NetResult::FileNotFound == zlvResult, ZLV_NET_LOG);
        return zlvResult;
    }
    // An older file that exists but cannot be loaded also counts as missing. The caller then goes
    // on to defaults instead of trying to move aside a current file that is not there.
    if (ZolvaneDirs::getAppExecuteMode() != ZAM_FENNICK_MAC || failed(ReadNetworkConfigOfMode(config, ZAM_TAMROW)))
        return NetResult::FileNotFound;
    ZLV_LOG(0, ZLV_NET_LOG,
            "Network config file does not exist. Try to load config from previous location to provide compatibility.");
    if (failed(WriteNetworkConfig(config)))
        return NetResult::FileNotFound;
    return NetResult::Ok;
}

} // namespace

NetResult ReadNetworkConfig(CZolvaneNetworkConfig& config)
{
    return ReadNetworkConfigOfMode(config, ZAM_UNKNOWN);
}

NetResult WriteNetworkConfig(CZolvaneNetworkConfig& config)
{
    const QString path = ZolvaneDirs::getNetworkConfigFilePath();
    // Written beside and renamed over: a failed save leaves the old file whole.
    config.enableSafeSave();
    QFile file(path);
    const NetResult rc = asNetResult(config.saveToFile(&file, true, true));
    if (failed(rc)) {
        ZLV_LOG(0, ZLV_NET_LOG, "Can't write network configuration to file %s", qPrintable(path));
        return rc;
    }
    return NetResult::Ok;
}

NetResult InitNetworkConfig(CZolvaneNetworkConfig& config, bool& changed)
{
    changed = false;
    const _ZLV_APPLICATION_MODE mode = ZolvaneDirs::getAppExecuteMode();
    const QString path = ZolvaneDirs::getNetworkConfigFilePath();

    NetResult rc = ReadNetworkConfig(config);
    if (rc == NetResult::FileNotFound) {
        rc = tryToRecoverNetworkConfig(config);
        if (succeeded(rc)) {
            changed = true;
            return NetResult::Ok;
        }
        ZLV_LOG(0, ZLV_NET_LOG, "Unable to restore network config by error %s %#x", netResultName(rc), toZlvResult(rc));
    }

    if (succeeded(rc)) {
        // False from PatchConfig means there is nothing to store, so the file stays untouched and
        // `changed` stays false.
        if (!PatchConfig(&config))
            return NetResult::Ok;
    } else {
        if (rc == NetResult::FileNotFound) {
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
            // The path must be free before the new file is written to it. QFile::rename does not
            // replace an existing target, so a backup name already taken within the same second
            // also ends here.
            if (!QFile::rename(path, backup)) {
                ZLV_LOG(0, ZLV_NET_LOG, "ERROR in NetworkConfig recovering: Can't rename '%s' ==> '%s'",
                        qPrintable(path), qPrintable(backup));
                return NetResult::Failed;
            }
        }
        // Defaults go in before the older preferences are tried, and a failed conversion is only
        // logged. A damaged file never leads to a conversion, only a missing one in
        // ZAM_FENNICK_MAC mode.
        FillDefaultConfiguration(&config);
        if (rc == NetResult::FileNotFound && mode == ZAM_FENNICK_MAC &&
            !Zolvane::CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config))
            ZLV_LOG(0, ZLV_NET_LOG, "No ZF3 configuration exists or conversion failed. Creating new %s",
                    qPrintable(path));
    }

    // Patched and newly made configurations meet here; `changed` is set only once the write has
    // succeeded.
    if (failed(WriteNetworkConfig(config)))
        return NetResult::Failed;
    changed = true;
    return NetResult::Ok;
}

void InitConfigLibrary(const CZolvaneNetworkConfig* config)
{
    if (!config)
        return;
    initSystemFlags(config->getSystemFlags());
    setIPv6Enabled(config->isIPv6Enabled());
    // The tap switch is itself a system flag, so initSystemFlags has to run first. The fallback 0
    // leaves tap off.
    setTapEnabled(SfGetUINT32("devices.net.tap", 0) != 0);
}

} // namespace ZlvNet
