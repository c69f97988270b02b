// Test tool: reconfigures a VM, or waits for its guest tools, through the SDK, then prints the
// status and the VM's final persistent domain XML.
//   zlv-sdkvm --uri URI --vm NAME reconfigure COMMAND RECONFIGURATION_ISO TOOLS_ISO | wait-tools IMAGE
// Commands reach the guest through the guest agent of the domain's channel. With
// ZLV_CONSOLE_LOG=1 the trace log goes to standard error only.

#include "RelocorGUI/ZlvSdkUtils.h"

#include "common/Logger.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    fprintf(stderr, "usage: zlv-sdkvm --uri URI --vm NAME\n"
                    "                 reconfigure COMMAND RECONFIGURATION_ISO TOOLS_ISO | wait-tools IMAGE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString uri;
    QString name;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return usage();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--uri"))
            uri = value;
        else if (option == QLatin1String("--vm"))
            name = value;
        else
            return usage();
    }
    const bool reconfigure = args.size() == 4 && args.first() == QLatin1String("reconfigure");
    const bool waitTools = args.size() == 2 && args.first() == QLatin1String("wait-tools");
    if (uri.isEmpty() || name.isEmpty() || (!reconfigure && !waitTools))
        return usage();

    if (qgetenv("ZLV_CONSOLE_LOG") == "1") {
        log_set_file("/dev", "null");
        SetConsoleLogging(1);
    }
    ZlvSdk_SetConnectionUri(uri.toUtf8().constData());
    ZLV_HANDLE vm = 0;
    ZLV_RESULT status = ZlvVm_Find(name.toUtf8().constData(), &vm);
    if (status == ZLV_S_OK)
        status = reconfigure ? ReconfigureVm(vm, args.at(1), args.at(2), args.at(3)) : WaitForGuestTools(vm, args.at(1));
    printf("status 0x%08X %s\n", status, ZlvSdkUtils::resultName(status));
    if (vm) {
        void* text = nullptr;
        if (ZlvSdk::WaitJob(ZlvVm_RefreshConfig(vm), "update VM configuration") == SdkResult::Ok
            && ZlvVm_ToString(vm, &text) == ZLV_S_OK)
            printf("%s", static_cast<const char*>(text));
        ZlvBuffer_Free(text);
        ZlvHandle_Free(vm);
    }
    return status == ZLV_S_OK ? 0 : 1;
}
