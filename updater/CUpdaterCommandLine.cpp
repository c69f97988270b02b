/*
 * Turns the program's arguments into answers about options and decides whether a run may start. A
 * CUpdaterCommandLine keeps the argument list and the command word, and its lookups search that
 * list afresh on each call, under the long and the short name. ParseCommandLine goes from the
 * command to the values of single options and stops at the first failure, after printing it.
 * HandleInfoAction belongs after it and prints the usage or the version. The option constants and
 * g_optionTable must stay in step, because the table decides which options are known.
 */
#include "updater/CUpdaterCommandLine.h"

#include "common/BuildConfig.h"
#include "common/CommandLine.h"
#include "common/SecretMask.h"
#include "updater/UpdaterProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace UpdaterOption {
// The constants get external linkage from the extern declarations in the header; without that
// include, const would keep them local to this file.
#define ZLV_OPTION(name, longName, shortName) \
    const UpdaterOptionName name{QStringLiteral(longName), QStringLiteral(shortName)}
ZLV_OPTION(Update, "--update", "-u");
ZLV_OPTION(Descr, "--descr", "-d");
ZLV_OPTION(Url, "--url", "-l");
ZLV_OPTION(Path, "--path", "-p");
ZLV_OPTION(Config, "--config", "-c");
ZLV_OPTION(Mode, "--mode", "-m");
ZLV_OPTION(UuidList, "--uuid-list", "-id");
ZLV_OPTION(UpdateInfo, "--update-info", "-i");
ZLV_OPTION(ProxyServer, "--proxy-server", "-ps");
ZLV_OPTION(ProxyPort, "--proxy-port", "-po");
ZLV_OPTION(ProxyAuthUser, "--proxy-auth-user", "-pu");
ZLV_OPTION(ProxyTryCount, "--proxy-try-count", "-pc");
ZLV_OPTION(Version, "--version", "-v");
ZLV_OPTION(UpdateDescription, "--update-description", "-ud");
ZLV_OPTION(File, "--file", "-f");
ZLV_OPTION(Debug, "--debug", "-db");
ZLV_OPTION(JustInstall, "--just-install", "-j");
ZLV_OPTION(HideNoUpdatesMessage, "--hide-no-updates-message", "-no");
ZLV_OPTION(UpdateDuringInstallation, "--update-during-installation", "-ui");
ZLV_OPTION(BackgroundDownload, "--background-download", "-bd");
ZLV_OPTION(ForkOfUpdater, "--fork-of-updater", "-fu");
ZLV_OPTION(StartedByGui, "--started-by-gui", "-sg");
ZLV_OPTION(FormatOutput, "--format-output", "-fo");
ZLV_OPTION(NotCheckPostinstall, "--not-check-postinstall", "-np");
ZLV_OPTION(Package, "--package", "-pkg");
#undef ZLV_OPTION
} // namespace UpdaterOption

const QChar UUID_LIST_SEPARATOR = QLatin1Char(';');

namespace {

// An option defined above but left out here is refused by FindUnknownOption as unknown. Being
// known does not mean being documented: --debug, --just-install, --background-download,
// --fork-of-updater, --started-by-gui and --package are accepted although g_usage does not list
// them.
const UpdaterOptionName* const g_optionTable[] = {
    &UpdaterOption::Update,        &UpdaterOption::Descr,
    &UpdaterOption::Url,           &UpdaterOption::Path,
    &UpdaterOption::Config,        &UpdaterOption::Mode,
    &UpdaterOption::UuidList,      &UpdaterOption::UpdateInfo,
    &UpdaterOption::ProxyServer,   &UpdaterOption::ProxyPort,
    &UpdaterOption::ProxyAuthUser, &UpdaterOption::ProxyTryCount,
    &UpdaterOption::Version,       &UpdaterOption::UpdateDescription,
    &UpdaterOption::File,          &UpdaterOption::Debug,
    &UpdaterOption::JustInstall,   &UpdaterOption::HideNoUpdatesMessage,
    &UpdaterOption::UpdateDuringInstallation, &UpdaterOption::BackgroundDownload,
    &UpdaterOption::ForkOfUpdater, &UpdaterOption::StartedByGui,
    &UpdaterOption::FormatOutput,  &UpdaterOption::NotCheckPostinstall,
    &UpdaterOption::Package,
};

// The product names are written out here by hand, so a change to the list in IsKnownProduct has to
// be repeated in this text.
const char* const g_usage =
    "Usage: patchwarden ACTION [OPTIONS]\n"
    "Supported actions are:\n"
    "  info\n"
    "  version\n"
    "  check -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo>\n"
    "    [-d,--descr <updates-description-file> | -l,--url <url>]\n"
    "    [-i,--update-info]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-no,--hide-no-updates-message]\n"
    "    [-ps,--proxy-server <url>]\n"
    "    [-po,--proxy-port <port number>]\n"
    "    [-pu,--proxy-auth-user <user>]\n"
    "    [-v,--version <version>]\n"
    "  download -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo|file>\n"
    "    [-c,--config <config-file> | [-d,--descr <updates-description-file> | -l,--url <url>]]\n"
    "    [-id,--uuid-list <uuid;uuid>]\n"
    "    [-p,--path <path>]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-ps,--proxy-server <url>]\n"
    "    [-po,--proxy-port <port number>]\n"
    "    [-pu,--proxy-auth-user <user>]\n"
    "    [-pc,--proxy-try-count <retries count>]\n"
    "    [-v,--version <version>]\n"
    "    [-f,--file <file-name> -ui]\n"
    "    [-fo,--format-output]\n"
    "  install -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo>\n"
    "    [-c,--config <config-file> | [-d,--descr <updates-description-file> | -l,--url <url>]]\n"
    "    [-id,--uuid-list <uuid;uuid>]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-v,--version <version>]\n"
    "    [-ud,--update-description]\n"
    "    [-np,--not-check-postinstall]\n";

// The --update value that names no product but asks for the single file given with --file.
const QString FILE_MODE = QStringLiteral("file");

// The words that ask for the usage, as people type them.
bool AsksForUsage(const QString& command)
{
    // A start without arguments leaves the command empty and so gets the usage. Of these words
    // only "info" is in IsKnownAction, which is why ParseCommandLine has to ask here first.
    return command.isEmpty() || command == QLatin1String("info") || command == QLatin1String("help") ||
           command == QLatin1String("--help") || command == QLatin1String("-h");
}

} // namespace

CUpdaterCommandLine::CUpdaterCommandLine(int argc, char** argv)
    : CUpdaterCommandLine(CommandLine::toStringList(argc, argv))
{
    // The command word is taken byte for byte; option values stay UTF-8.
    if (argc > 1)
        m_qsCommand = QString::fromLatin1(argv[1]);
}

// Index 0 is the program name. With nothing after it the command stays empty, which AsksForUsage
// accepts.
CUpdaterCommandLine::CUpdaterCommandLine(const QStringList& args)
    : m_lstArgs(args)
{
    if (args.size() > 1)
        m_qsCommand = args.at(1);
}

bool CUpdaterCommandLine::HasOption(const UpdaterOptionName& option) const
{
    return CommandLine::hasKey(m_lstArgs, option.qsLong) || CommandLine::hasKey(m_lstArgs, option.qsShort);
}

// Answers two questions. With a second option it tells whether both options are present, in either
// spelling; with an empty pair it tells whether the first one was given under both its names, as
// in "-u fennick --update brisel".
bool CUpdaterCommandLine::HasBothOptions(const UpdaterOptionName& a, const UpdaterOptionName& b) const
{
    if (!b.isEmpty())
        return HasOption(a) && HasOption(b);
    return CommandLine::hasKey(m_lstArgs, a.qsLong) && CommandLine::hasKey(m_lstArgs, a.qsShort);
}

QString CUpdaterCommandLine::GetOptionValue(const UpdaterOptionName& option) const
{
    // The long spelling wins. An empty value there falls through to the short one, so an empty
    // result does not prove that the option is absent.
    const QString value = CommandLine::getValueByKey(m_lstArgs, option.qsLong);
    return value.isEmpty() ? CommandLine::getValueByKey(m_lstArgs, option.qsShort) : value;
}

bool CUpdaterCommandLine::IsKnownOption(const QString& arg) const
{
    // Whole arguments are compared, with case, so "-U" and "--path=/tmp" are both unknown.
    for (const UpdaterOptionName* option : g_optionTable)
        if (arg == option->qsLong || arg == option->qsShort)
            return true;
    return false;
}

QString CUpdaterCommandLine::FindUnknownOption() const
{
    // Values are not told apart from options: in "--path -dir" the value "-dir" starts with a
    // hyphen, matches no option and is returned as unknown.
    for (int i = 1; i < m_lstArgs.size(); ++i) {
        const QString& arg = m_lstArgs.at(i);
        if (arg.startsWith(QLatin1Char('-')) && !IsKnownOption(arg))
            return arg;
    }
    return QString();
}

bool CUpdaterCommandLine::AreOptionsCompatible() const
{
    using namespace UpdaterOption;
    const UpdaterOptionName none;
    // These seven take one value or act once, so giving both spellings is refused instead of
    // letting GetOptionValue silently prefer the long one.
    for (const UpdaterOptionName* single : {&Update, &Descr, &Url, &Path, &Config, &Mode, &UpdateDescription})
        if (HasBothOptions(*single, none))
            return false;
    // The update list comes from one source: --descr, --url or --config. A configuration also
    // excludes --uuid-list, so "-c file -id uuid" fails here.
    return !HasBothOptions(Descr, Url) && !HasBothOptions(Config, Url) && !HasBothOptions(Config, Descr) &&
           !HasBothOptions(Config, UuidList);
}

bool CUpdaterCommandLine::CheckMode(const QString& mode) const
{
    // Without --mode the text is not looked at. With it, an empty value fails like any other
    // unknown word.
    if (!HasOption(UpdaterOption::Mode))
        return true;
    return mode == QLatin1String("loud") || mode == QLatin1String("low") || mode == QLatin1String("muffle") ||
           mode == QLatin1String("silent");
}

bool IsKnownAction(const QString& command)
{
    static const QStringList actions = {"info", "version", "check", "download", "install"};
    return actions.contains(command);
}

bool IsKnownProduct(const QString& updateMode)
{
    static const QStringList products = {"fennick", "fennick_wl", "brisel", "brisel_morrent", "tamrow", "vrk",
                                         "quessa",  "oduna",      "zarn",   "relocor",        "qivo",   "file"};
    return products.contains(updateMode);
}

bool CheckUpdateModeArguments(const CUpdaterCommandLine& cmd)
{
    // Called for the "file" mode alone. That mode works with the download action and needs both a
    // source and a target, and the first one lacking is reported.
    const QByteArray mode = FILE_MODE.toUtf8();
    if (cmd.GetCommand() != QLatin1String("download")) {
        PrintError("Illegal command [%s] for update mode [%s].", qPrintable(cmd.GetCommand()), mode.constData());
        return false;
    }
    if (cmd.GetOptionValue(UpdaterOption::File).isEmpty()) {
        PrintError("Update mode [%s] needs a source file to download it.", mode.constData());
        return false;
    }
    if (cmd.GetOptionValue(UpdaterOption::Path).isEmpty()) {
        PrintError("Update mode [%s] needs a target path to download the file.", mode.constData());
        return false;
    }
    return true;
}

bool CheckFilePath(const QString& path)
{
    // A folder passes as well as a file, which --path relies on. The text is masked before
    // printing because a URL with a password may have been typed in place of a path.
    if (QFile::exists(path))
        return true;
    PrintError("Invalid file path: [%s]", maskUrlPassword(path).toUtf8().constData());
    return false;
}

bool CheckUrl(const QString& url)
{
    const QUrl parsed(url);
    if (parsed.isValid())
        return true;
    PrintError("Invalid URL: [%s]", maskUrlPassword(parsed.toString()).toUtf8().constData());
    return false;
}

bool CheckVersion(const QString& version)
{
    // A product version as builds are numbered ("10.0.3", "10.0.2-27712"), or a file's, which names
    // its kind after a point (the wizard asks for "10.0.2-27712.reconfig"): it ends up in the match
    // key, where any other text matches nothing and would read as "no updates".
    static const QRegularExpression shape(
        QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}(-[0-9]{1,9})?(\\.[A-Za-z][A-Za-z0-9_]{0,31})?$"));
    if (shape.match(version).hasMatch())
        return true;
    PrintError("Invalid version: [%s]. A version is numbers joined by points, such as 10.0.3, with a build number "
               "after a hyphen if any (10.0.2-27712), and a file's kind after a point for a file "
               "(10.0.2-27712.reconfig).",
               ShownEscaped(version).toUtf8().constData());
    return false;
}

bool CheckPort(const QString& text)
{
    bool ok = false;
    // The conversion carries the range check: 65535 passes, while 65536, a negative number or an
    // empty text clears ok. Zero is accepted.
    text.toUShort(&ok, 10);
    if (ok)
        return true;
    PrintError("Invalid port: [%s]", text.toUtf8().constData());
    return false;
}

bool ParseCommandLine(const CUpdaterCommandLine& cmd)
{
    using namespace UpdaterOption;
    const QString& command = cmd.GetCommand();
    // These commands need no options, so whatever follows them is not checked; HandleInfoAction
    // answers them afterwards.
    if (AsksForUsage(command) || command == QLatin1String("version"))
        return true;

    if (!IsKnownAction(command)) {
        PrintError("Updater command [%s] is unknown.", command.toUtf8().constData());
        return false;
    }
    const QString unknown = cmd.FindUnknownOption();
    if (!unknown.isEmpty()) {
        PrintError("Updater command line argument [%s] is unknown.", maskUrlPassword(unknown).toUtf8().constData());
        return false;
    }
    const QString updateMode = cmd.GetOptionValue(Update);
    // A missing --update gives a text that is no product, which makes the option mandatory for
    // check, download and install.
    if (!IsKnownProduct(updateMode)) {
        PrintError("Update mode [%s] is unknown.", updateMode.toUtf8().constData());
        return false;
    }
    if (updateMode == FILE_MODE && !CheckUpdateModeArguments(cmd))
        return false;

    const QString mode = cmd.GetOptionValue(Mode);
    if (!cmd.CheckMode(mode)) {
        PrintError("Updater interactive mode [%s] is unknown.", mode.toUtf8().constData());
        return false;
    }
    if (!cmd.AreOptionsCompatible()) {
        PrintError("Simultaneous usage of command line arguments is incorrect.");
        return false;
    }

    // Values are checked once the set of options is known to fit together. HasOption guards each
    // check, so an absent option is not mistaken for an empty, invalid value.
    if (cmd.HasOption(Path) && !CheckFilePath(cmd.GetOptionValue(Path)))
        return false;
    if (cmd.HasOption(Descr) && !CheckFilePath(cmd.GetOptionValue(Descr)))
        return false;
    if (cmd.HasOption(Url) && !CheckUrl(cmd.GetOptionValue(Url)))
        return false;
    if (cmd.HasOption(ProxyServer) && !CheckUrl(cmd.GetOptionValue(ProxyServer)))
        return false;
    if (cmd.HasOption(ProxyPort) && !CheckPort(cmd.GetOptionValue(ProxyPort)))
        return false;
    if (cmd.HasOption(Version) && !CheckVersion(cmd.GetOptionValue(Version)))
        return false;
    // The reverse is allowed: a proxy server may come without a port.
    if (cmd.HasOption(ProxyPort) && !cmd.HasOption(ProxyServer)) {
        PrintError("Proxy port argument without proxy server URL.");
        return false;
    }
    return true;
}

bool HandleInfoAction(const CUpdaterCommandLine& cmd)
{
    // False ends the run without meaning failure: the usage or version has been printed. Any other
    // command passes through untouched.
    const QString& command = cmd.GetCommand();
    if (AsksForUsage(command)) {
        PrintUsage();
        return false;
    }
    if (command == QLatin1String("version")) {
        PrintVersion();
        return false;
    }
    return true;
}

void PrintUsage()
{
    std::fputs(g_usage, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

QString GetUpdaterVersion()
{
    // QStringLiteral needs ZLV_VER_SHORT to expand to a string literal; a variable would not
    // compile.
    return QStringLiteral(ZLV_VER_SHORT);
}

void PrintVersion()
{
    std::printf("Version: %s\n", GetUpdaterVersion().toUtf8().constData());
    std::fflush(stdout);
}
