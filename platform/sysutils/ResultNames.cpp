#include "platform/sysutils/ResultNames.h"

namespace {

struct ResultName {
    ZLV_RESULT code;
    const char* name;
};

#define ZLV_RESULT_NAME(code) {code, #code}

// One name per number. The codes of the shared enumeration carry its names; those of the host
// networking library (which this library sits below) the names it gives them.
const ResultName kNames[] = {
    ZLV_RESULT_NAME(ZLV_S_OK),
    ZLV_RESULT_NAME(ZLV_E_FAIL),
    ZLV_RESULT_NAME(ZLV_E_UNEXPECTED),
    {0x80000002u, "ZLV_NET_E_OUT_OF_MEMORY"},
    ZLV_RESULT_NAME(ZLV_E_INVALID_PARAM),
    ZLV_RESULT_NAME(ZLV_E_ACCESS_DENIED),
    {0x80000009u, "ZLV_NET_E_FAILED"},
    {0x80000006u, "ZLV_ERR_BUFFER_OVERRUN"},
    {0x80000010u, "ZLV_ERR_FILE_NOT_FOUND"},
    {0x80000012u, "ZLV_NET_E_NO_ENTRY_POINT"},
    {0x80000014u, "ZLV_NET_E_BAD_ADDRESS"},
    {0x80000016u, "ZLV_NET_E_NO_SUCH_ADAPTER"},
    ZLV_RESULT_NAME(ZLV_E_XML_LOAD),
    {0x80000018u, "ZLV_ERR_UNSUPPORTED_GUEST_OS"},
    {0x80000106u, "ZLV_NET_E_BAD_NETWORK_TYPE"},
    {0x80000284u, "ZLV_NET_E_NO_DRIVER"},
    ZLV_RESULT_NAME(ZLV_E_PATH_MISSING),
    ZLV_RESULT_NAME(ZLV_E_XML_SAVE),
    ZLV_RESULT_NAME(ZLV_E_XML_SAVE_SPACE),
    {0x80004000u, "ZLV_NET_E_SCAN"},
    {0x80004001u, "ZLV_NET_E_SYSTEM"},
    {0x80004004u, "ZLV_NET_E_NOT_INSTALLED"},
    {0x80004005u, "ZLV_NET_E_CONFIGURE"},
    {0x80004006u, "ZLV_NET_E_NO_ADAPTER"},
    {0x80004007u, "ZLV_NET_E_NOT_CONFIGURED"},
    {0x80004013u, "ZLV_NET_E_PLUG"},
    {0x80004014u, "ZLV_NET_E_UNPLUG"},
    {0x80004018u, "ZLV_NET_E_NO_SUCH_NETWORK"},
    {0x80004019u, "ZLV_NET_E_NETWORK_ADAPTER_MISSING"},
    {0x80004020u, "ZLV_NET_E_HOST_ONLY_INCOMPLETE"},
    {0x80004021u, "ZLV_NET_E_NETWORK_DISABLED"},
    {0x80004200u, "ZLV_NET_E_NO_HOST_ONLY_PARAMS"},
    {0x80004201u, "ZLV_NET_E_BAD_NETMASK"},
    {0x80004202u, "ZLV_NET_E_BAD_HOST_ADDRESS"},
    {0x80004203u, "ZLV_NET_E_BAD_DHCP_ADDRESS"},
    {0x80004204u, "ZLV_NET_E_BAD_DHCP_SCOPE"},
    {0x80004205u, "ZLV_NET_E_SCOPE_SUBNETS"},
    {0x80004206u, "ZLV_NET_E_SCOPE_TOO_SMALL"},
    // The SDK's virtual machines.
    {0x80031001u, "ZLV_ERR_SDK_INVALID_HANDLE"},
    {0x80031002u, "ZLV_ERR_SDK_NO_DATA"},
    {0x80031003u, "ZLV_ERR_SDK_OUT_OF_RANGE"},
    {0x80031004u, "ZLV_ERR_SDK_SERVER"},
    {0x80031005u, "ZLV_ERR_SDK_NOT_EDITING"},
    {0x80031006u, "ZLV_ERR_SDK_VM_NOT_FOUND"},
    {0x80034001u, "ZLV_ERR_GUEST_TOOLS_NOT_READY"},
    {0x80034002u, "ZLV_ERR_GUEST_COMMAND_FAILED"},
};

} // namespace

const char* ZlvResultToString(ZLV_RESULT code)
{
    for (const ResultName& entry : kNames)
        if (entry.code == code)
            return entry.name;
    return "UNKNOWN";
}
