#pragma once
// Result codes of the host networking library (0 success, the high bit a failure). The library's
// functions return a NetResult; a code becomes a number only where it leaves the library (the
// inventory, a log line, a tool's output) through toZlvResult, and a shared code the document base
// hands in (ZLV_E_XML_LOAD ...) enters through asNetResult. Ignoring a returned code does not compile.

#include "common/ZlvResult.h"

enum class [[nodiscard]] NetResult : ZLV_RESULT {
    Ok = 0,
    Unexpected = 0x80000001u,           // the default-route adapter is not in the given list
    OutOfMemory = 0x80000002u,          // an address or port array could not be allocated
    InvalidArg = 0x80000003u,           // no host-only network given
    DaemonFailed = 0x80000005u,         // the network daemon exited with code 1
    Failed = 0x80000009u,               // nothing found, or a request that failed as a whole
    FileNotFound = 0x80000010u,         // the network configuration file does not exist
    NotFound = FileNotFound,            // no container networks or bridge; the network daemon exited with 2
    NoEntryPoint = 0x80000012u,         // a container library entry point is missing (or it did not load)
    BadAddress = 0x80000014u,           // an address text that does not parse
    NoSuchAdapter = 0x80000016u,        // no platform adapter with that number
    BadEmulatedType = 0x80000106u,      // a virtual machine adapter of an unknown type
    NoDriver = 0x80000284u,             // the virtual adapter control device cannot be opened
    Scan = 0x80004000u,                 // the interface list could not be built
    System = 0x80004001u,               // a socket, interface request or /proc write failed
    NotInstalled = 0x80004004u,         // no "vnic" interface with that number
    Configure = 0x80004005u,            // a plugged adapter could not be configured
    NoAdapter = 0x80004006u,            // no enabled host adapter
    NotConfigured = 0x80004007u,        // the shared or host-only network asked for is not configured
    Plug = 0x80004013u,                 // the driver refused to create the adapter
    Unplug = 0x80004014u,               // the driver refused to remove the adapter
    NoNetwork = 0x80004018u,            // the virtual machine's network is not in the configuration
    AdapterMissing = 0x80004019u,       // no network given, or its host adapter is not in the list
    NoZlvAdapter = 0x80004020u,         // a host-only network without parameters or platform adapter
    NetworkDisabled = 0x80004021u,      // the virtual machine's network is disabled
    AlreadyExists = 0x80004024u,        // the container system has that network already
    QxNotFound = 0x80004025u,           // container library error 2
    QxBusy = 0x80004027u,               // container library error 5
    // A host-only network's addresses, checked in this order (ValidateHostOnlyNetworkParams).
    NoHostOnlyParams = 0x80004200u,
    BadNetmask = 0x80004201u,           // not contiguous, or outside /4 to /27
    BadHostAddress = 0x80004202u,
    BadDhcpAddress = 0x80004203u,
    BadDhcpScope = 0x80004204u,
    ScopeSubnets = 0x80004205u,         // scope start and end in different subnets
    ScopeTooSmall = 0x80004206u,        // fewer than 16 addresses in the scope
};

// One name a number: FileNotFound and NotFound are one number.
inline constexpr CodeName<NetResult> kNetResultNames[] = {
    {NetResult::Ok, "ZLV_S_OK"},
    {NetResult::Unexpected, "ZLV_NET_E_UNEXPECTED"},
    {NetResult::OutOfMemory, "ZLV_NET_E_OUT_OF_MEMORY"},
    {NetResult::InvalidArg, "ZLV_NET_E_INVALID_ARG"},
    {NetResult::DaemonFailed, "ZLV_NET_E_DAEMON_FAILED"},
    {NetResult::Failed, "ZLV_NET_E_FAILED"},
    {NetResult::FileNotFound, "ZLV_ERR_FILE_NOT_FOUND"},
    {NetResult::NoEntryPoint, "ZLV_NET_E_NO_ENTRY_POINT"},
    {NetResult::BadAddress, "ZLV_NET_E_BAD_ADDRESS"},
    {NetResult::NoSuchAdapter, "ZLV_NET_E_NO_SUCH_ADAPTER"},
    {NetResult::BadEmulatedType, "ZLV_NET_E_BAD_EMULATED_TYPE"},
    {NetResult::NoDriver, "ZLV_NET_E_NO_DRIVER"},
    {NetResult::Scan, "ZLV_NET_E_SCAN"},
    {NetResult::System, "ZLV_NET_E_SYSTEM"},
    {NetResult::NotInstalled, "ZLV_NET_E_NOT_INSTALLED"},
    {NetResult::Configure, "ZLV_NET_E_CONFIGURE"},
    {NetResult::NoAdapter, "ZLV_NET_E_NO_ADAPTER"},
    {NetResult::NotConfigured, "ZLV_NET_E_NOT_CONFIGURED"},
    {NetResult::Plug, "ZLV_NET_E_PLUG"},
    {NetResult::Unplug, "ZLV_NET_E_UNPLUG"},
    {NetResult::NoNetwork, "ZLV_NET_E_NO_NETWORK"},
    {NetResult::AdapterMissing, "ZLV_NET_E_ADAPTER_MISSING"},
    {NetResult::NoZlvAdapter, "ZLV_NET_E_NO_ZLV_ADAPTER"},
    {NetResult::NetworkDisabled, "ZLV_NET_E_NETWORK_DISABLED"},
    {NetResult::AlreadyExists, "ZLV_NET_E_ALREADY_EXISTS"},
    {NetResult::QxNotFound, "ZLV_NET_E_QX_NOT_FOUND"},
    {NetResult::QxBusy, "ZLV_NET_E_QX_BUSY"},
    {NetResult::NoHostOnlyParams, "ZLV_NET_E_NO_HOST_ONLY_PARAMS"},
    {NetResult::BadNetmask, "ZLV_NET_E_BAD_NETMASK"},
    {NetResult::BadHostAddress, "ZLV_NET_E_BAD_HOST_ADDRESS"},
    {NetResult::BadDhcpAddress, "ZLV_NET_E_BAD_DHCP_ADDRESS"},
    {NetResult::BadDhcpScope, "ZLV_NET_E_BAD_DHCP_SCOPE"},
    {NetResult::ScopeSubnets, "ZLV_NET_E_SCOPE_SUBNETS"},
    {NetResult::ScopeTooSmall, "ZLV_NET_E_SCOPE_TOO_SMALL"},
};

// The number a code leaves the library as.
constexpr ZLV_RESULT toZlvResult(NetResult code) { return codeValue(code); }
// A shared code that arrives from the document base and goes on as the library's own.
constexpr NetResult asNetResult(ZLV_RESULT code) { return NetResult(code); }

constexpr bool succeeded(NetResult code) { return ZLV_SUCCEEDED(codeValue(code)); }
constexpr bool failed(NetResult code) { return ZLV_FAILED(codeValue(code)); }

// The name a log line gives a code the library returns: its own, else one of the shared codes that
// the document base hands through it (ZLV_E_XML_LOAD ...), else "UNKNOWN".
inline const char* netResultName(NetResult code)
{
    const char* name = codeName(kNetResultNames, code);
    return name ? name : codeName(kZlvResultNames, ZlvResult(toZlvResult(code)), "UNKNOWN");
}

// The log category of the whole library.
#define ZLV_NET_LOG "zlv_net"
