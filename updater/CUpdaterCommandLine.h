/*
 * Declares the option names, the parsed argument list and the checks made before a run starts. An
 * object is built from the raw arguments, ParseCommandLine judges it and prints what is wrong, and
 * HandleInfoAction then answers the usage and version commands. Later code asks the same object
 * for its options.
 */
#pragma once
// patchwarden's command line: the option table, the parsed arguments, validation, usage and version.

#include <QString>
#include <QStringList>

// Long name first, then the short one. An empty pair stands for "no second option".
struct UpdaterOptionName {
    QString qsLong;
    QString qsShort;
    // HasBothOptions takes the empty pair as a request to look for both spellings of its first
    // option.
    bool isEmpty() const { return qsLong.isEmpty() && qsShort.isEmpty(); }
};

namespace UpdaterOption {
extern const UpdaterOptionName Update;
extern const UpdaterOptionName Descr;
extern const UpdaterOptionName Url;
extern const UpdaterOptionName Path;
extern const UpdaterOptionName Config;
extern const UpdaterOptionName Mode;
extern const UpdaterOptionName UuidList;
extern const UpdaterOptionName UpdateInfo;
extern const UpdaterOptionName ProxyServer;
extern const UpdaterOptionName ProxyPort;
extern const UpdaterOptionName ProxyAuthUser;
extern const UpdaterOptionName ProxyTryCount;
extern const UpdaterOptionName Version;
extern const UpdaterOptionName UpdateDescription;
extern const UpdaterOptionName File;
extern const UpdaterOptionName Debug;
extern const UpdaterOptionName JustInstall;
extern const UpdaterOptionName HideNoUpdatesMessage;
extern const UpdaterOptionName UpdateDuringInstallation;
extern const UpdaterOptionName BackgroundDownload;
extern const UpdaterOptionName ForkOfUpdater;
extern const UpdaterOptionName StartedByGui;
extern const UpdaterOptionName FormatOutput;
extern const UpdaterOptionName NotCheckPostinstall;
extern const UpdaterOptionName Package;
} // namespace UpdaterOption

// Stands between the entries of --uuid-list, as in "uuid;uuid".
extern const QChar UUID_LIST_SEPARATOR;

class CUpdaterCommandLine
{
public:
    CUpdaterCommandLine(int argc, char** argv);
    explicit CUpdaterCommandLine(const QStringList& args);

    const QString& GetCommand() const { return m_qsCommand; }
    const QStringList& GetArguments() const { return m_lstArgs; }

    bool HasOption(const UpdaterOptionName& option) const;
    bool HasBothOptions(const UpdaterOptionName& a, const UpdaterOptionName& b) const;
    // An empty result does not tell an absent option from an empty value; HasOption does.
    QString GetOptionValue(const UpdaterOptionName& option) const;
    bool IsKnownOption(const QString& arg) const;
    QString FindUnknownOption() const;
    bool AreOptionsCompatible() const;
    // True without --mode, whatever text is passed.
    bool CheckMode(const QString& mode) const;

private:
    QString m_qsCommand;
    // The whole list, with the program name at index 0 and the command at 1.
    QStringList m_lstArgs;
};

bool ParseCommandLine(const CUpdaterCommandLine& cmd);
// False means that the command has been answered and nothing is left to run.
bool HandleInfoAction(const CUpdaterCommandLine& cmd);
void PrintUsage();
void PrintVersion();
QString GetUpdaterVersion();
bool IsKnownAction(const QString& command);
bool IsKnownProduct(const QString& updateMode);
bool CheckUpdateModeArguments(const CUpdaterCommandLine& cmd);
bool CheckFilePath(const QString& path);
bool CheckUrl(const QString& url);
bool CheckVersion(const QString& version);
bool CheckPort(const QString& text);
