/*
 * Hands the bytes, as a settings file, to the preferences converter on top of a freshly filled
 * default configuration. Texts taken before and after show whether a failed conversion left
 * traces, and the final text must survive another read and write.
 */
#include "hostinfo/netconfig/fuzz/NetconfigFuzzInputs.h"

#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/CPreferencesConverter.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/fuzz/FuzzScratch.h"

#include <stdlib.h>

void fuzzNetPrefsInput(const uint8_t* data, size_t size)
{
    const QTemporaryDir& dir = FuzzScratch();
    if (!dir.isValid())
        return;
    // The conversion runs in mode 1 only, after the defaults were filled.
    ZolvaneDirs::Init(ZAM_FENNICK_MAC, ZolvaneDirs::InitOptions(), true);
    const QString path = dir.filePath(QStringLiteral("network.prefs"));
    if (!WriteScratchFile(path, QByteArray(reinterpret_cast<const char*>(data), int(size))))
        return;

    CZolvaneNetworkConfig config;
    ZlvNet::FillDefaultConfiguration(&config);
    // Taken after the defaults are filled and before the conversion; any earlier, and the defaults
    // themselves would look like a change.
    const QString before = config.toString(false, false);
    const bool converted = Zolvane::CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config, path);
    const QString after = config.toString(false, false);
    if (!converted && after != before)
        abort();  // a failed conversion changed the configuration
    CZolvaneNetworkConfig reread;
    if (reread.fromString(after) != ZLV_S_OK || reread.toString(false, false) != after)
        abort();
}
