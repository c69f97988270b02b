/*
 * Copies the parsed command line into a plain value and reports no errors. An unknown command
 * stays Action::Other and an unknown mode stays Loud. The order matters: the action decides
 * whether a configuration path is read, and that path decides whether the list's URL and file are.
 */
#include "updater/UpdaterOptions.h"

#include "updater/CUpdaterCommandLine.h"

UpdaterOptions UpdaterOptions::fromCommandLine(const CUpdaterCommandLine& cmd)
{
    using namespace UpdaterOption;
    UpdaterOptions o;
    o.command = cmd.GetCommand();
    if (o.command == QLatin1String("check"))
        o.action = Action::Check;
    else if (o.command == QLatin1String("download"))
        o.action = Action::Download;
    else if (o.command == QLatin1String("install"))
        o.action = Action::Install;
    o.updateMode = cmd.GetOptionValue(Update);

    const QString mode = cmd.GetOptionValue(Mode);
    if (mode == QLatin1String("silent"))
        o.outputMode = OutputMode::Silent;
    else if (mode == QLatin1String("muffle"))
        o.outputMode = OutputMode::Muffle;
    else if (mode == QLatin1String("low"))
        o.outputMode = OutputMode::Low;

    if (o.action == Action::Download || o.action == Action::Install)
        o.configPath = cmd.GetOptionValue(Config);
    // At most one of the three sources ends up set. For a check the path is empty even when
    // --config was given, so --url and --descr still count.
    if (o.configPath.isEmpty()) {
        o.listUrl = cmd.GetOptionValue(Url);
        if (o.listUrl.isEmpty())
            o.listPath = cmd.GetOptionValue(Descr);
    }
    const QString uuids = cmd.GetOptionValue(UuidList);
    if (!uuids.isEmpty())
        o.uuids = UpdateId::listOf(uuids);

    o.file = cmd.GetOptionValue(File);
    o.downloadFolder = cmd.GetOptionValue(Path);
    o.productVersion = cmd.GetOptionValue(Version);

    o.updateInfo = cmd.HasOption(UpdateInfo);
    o.updateDescription = cmd.HasOption(UpdateDescription);
    o.formatOutput = cmd.HasOption(FormatOutput);
    o.keepInstallerFile = cmd.HasOption(NotCheckPostinstall);
    o.updateDuringInstallation = cmd.HasOption(UpdateDuringInstallation);
    o.backgroundDownload = cmd.HasOption(BackgroundDownload);
    o.forkOfUpdater = cmd.HasOption(ForkOfUpdater);
    o.startedByGui = cmd.HasOption(StartedByGui);
    o.hideNoUpdatesMessage = cmd.HasOption(HideNoUpdatesMessage);
    o.justInstall = cmd.HasOption(JustInstall);

    o.hasProxyServer = cmd.HasOption(ProxyServer);
    o.proxyServer = cmd.GetOptionValue(ProxyServer);
    o.proxyPort = cmd.GetOptionValue(ProxyPort);
    o.proxyAuthUser = cmd.GetOptionValue(ProxyAuthUser);
    // Without this test an absent option would turn the default 3 into 0, since toInt gives 0 for
    // empty text, as it does for "5x".
    if (cmd.HasOption(ProxyTryCount))
        o.proxyTryCount = cmd.GetOptionValue(ProxyTryCount).toInt(nullptr, 10);
    // Has to come after the option is read: with --proxy-try-count 5 the result is still 1.
    if (o.updateDuringInstallation)
        o.proxyTryCount = 1;
    return o;
}
