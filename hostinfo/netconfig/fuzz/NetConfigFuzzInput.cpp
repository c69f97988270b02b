/*
 * Parses the bytes as a configuration document, checks that its text form reads back unchanged,
 * then drives the look-ups, the validation and the library setup with the parsed model. The steps
 * share one config object, and the call that fills in the default networks comes after the
 * look-ups. Bytes that do not parse end the run quietly, while a broken expectation calls abort(),
 * which a fuzzer reports as a crash.
 */
#include "hostinfo/netconfig/fuzz/NetconfigFuzzInputs.h"

#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetworkConfigFile.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/fuzz/FuzzScratch.h"

#include <stdlib.h>

void fuzzNetConfigInput(const uint8_t* data, size_t size)
{
    (void)FuzzScratch();
    // A mode whose defaults need no host adapters.
    ZolvaneDirs::Init(ZAM_ODUNA, ZolvaneDirs::InitOptions(), true);
    CZolvaneNetworkConfig config;
    if (config.fromString(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size))) != ZLV_S_OK)
        return;
    const QString text = config.toString(false, false);
    CZolvaneNetworkConfig reread;
    if (reread.fromString(text) != ZLV_S_OK || reread.toString(false, false) != text)
        abort();

    ZlvNet::InitConfigLibrary(&config);
    for (CVirtualNetwork* network : ZlvNet::MakeHostOnlyNetworksList(&config))
        (void)ZlvNet::ValidateHostOnlyNetworkParams(network);
    (void)ZlvNet::GetSharedNetwork(&config);
    (void)ZlvNet::MakeZolvaneAdaptersList(&config);
    (void)ZlvNet::GetHostOnlyNetwork(&config, 0xFFFFFFFF);
    unsigned short* ports = nullptr;
    unsigned count = 0;
    // On Ok the pointer and the count must agree: null with 0, or non-null with a positive count.
    // A null pointer with a count of 2 aborts.
    if (ZlvNet::CreateOffmgmtPortsBuffer(&config, QStringList(), &ports, &count) == NetResult::Ok && (ports == nullptr) != (count == 0))
        abort();
    // The caller releases the buffer; free() accepts the null that goes with a count of 0.
    free(ports);
    // The standard networks are there and valid whatever the document held.
    ZlvNet::FillDefaultNetworks(config.getVirtualNetworks());
    CVirtualNetwork* shared = ZlvNet::GetNetworkByZolvaneAdapter(config.getVirtualNetworks(), 0);
    CVirtualNetwork* hostOnly = ZlvNet::GetNetworkByZolvaneAdapter(config.getVirtualNetworks(), 1);
    if (!shared || !hostOnly || !shared->getHostOnlyNetwork()->getNATServer()->isEnabled() ||
        ZlvNet::ValidateHostOnlyNetworkParams(shared) != NetResult::Ok ||
        ZlvNet::ValidateHostOnlyNetworkParams(hostOnly) != NetResult::Ok)
        abort();
}
