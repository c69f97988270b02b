/*
 * Turns the command line into an AgentStartState or an immediate exit code. The first pass works
 * on the raw argv and can split the process; the second walks the argument list left to right and
 * shares the same state, so a mode settled by the first pass binds the second. A plain option only
 * sets state, while one that completes the run returns its code and leaves later arguments unread.
 */
#include "agent/app/AgentOptions.h"

#include "agent/app/AgentExitCode.h"
#include "agent/app/Daemon.h"
#include "agent/app/KeyFile.h"

#include "common/BuildConfig.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>

const char kAgentName[] = "Zolvane Relocor Agent";

namespace {

bool isOption(const QString& arg, const char* shortName, const char* longName)
{
    // A null shortName means there is no short form. The whole argument must match, so
    // --regkey=abc is not --regkey and ends as an invalid option.
    return (shortName && arg == QLatin1String(shortName)) || arg == QLatin1String(longName);
}

// The key-file options stand first with exactly one parameter.
std::optional<int> runKeyFileAction(const QStringList& args, int index, int (*action)(const QString&))
{
    // The list holds the program name, the option and its parameter: size 3 with the option at
    // index 1. With -c --regkey k the index is 2 and the action is not run.
    if (index != 1 || args.size() != 3) {
        printf("Error: The argument %s requires a parameter.\n", qUtf8Printable(args.at(index)));
        return AGENT_EXIT_FAILURE;
    }
    return action(args.at(2));
}

} // namespace

bool readDaemonOptions(int argc, char** argv, AgentStartState& state)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "--daemon") == 0) {
            if (!daemonize())
                return false;
            // Counts as a mode choice with graphical left false, so -g in the second pass only
            // warns, even in -g -d.
            state.daemon = true;
            state.modeChosen = true;
        }
    }
    return true;
}

void printUsage(const QString& program)
{
    printf("Usage: %s [arguments]\n"
           "\n"
           "Arguments:\n"
           "    -v, --version         Output version information and exit\n"
           "    -h, --help            Display this help and exit\n"
           "    -c, --console         Force run in console mode\n"
           "    -g, --gui             Force run in graphical mode\n"
           "    --regkey <auth_key>   Install the authentication key for passwordless access\n"
           "                          to the source computer.\n"
           "    --unregkey <auth_key> Delete the authentication key for passwordless access\n"
           "                          to the source computer.\n",
           qUtf8Printable(QFileInfo(program).fileName()));
}

std::optional<int> readAgentOptions(const QStringList& args, AgentStartState& state)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (isOption(arg, "-v", "--version")) {
            printf("%s %s\n", kAgentName, ZLV_VER_LONG);
            return AGENT_EXIT_SUCCESS;
        }
        if (isOption(arg, "-h", "--help")) {
            printUsage(args.value(0));
            return AGENT_EXIT_SUCCESS;
        }
        if (isOption(arg, "-c", "--console")) {
            // The first mode option wins: for -g -c this pass sets graphical at -g and only warns
            // at -c; a repeated -c matches the choice and prints nothing.
            if (!state.modeChosen) {
                state.graphical = false;
                state.modeChosen = true;
            } else if (state.graphical) {
                printf("Warning: The program will run in graphical mode because this mode was specified first.\n");
            }
        } else if (isOption(arg, "-g", "--gui")) {
            if (!state.modeChosen) {
                state.graphical = true;
                state.modeChosen = true;
            } else if (!state.graphical) {
                printf("Warning: The program will run in console mode because this mode was specified first.\n");
            }
        } else if (isOption(arg, "-d", "--daemon") || isOption(arg, nullptr, "--custom-mode") ||
                   isOption(arg, nullptr, "--data-disks-mode")) {
            // Read elsewhere: the first pass, the wizard's start.
        } else if (isOption(arg, nullptr, "--regkey")) {
            return runKeyFileAction(args, i, registerAuthKey);
        } else if (isOption(arg, nullptr, "--unregkey")) {
            return runKeyFileAction(args, i, unregisterAuthKey);
        } else if (isOption(arg, nullptr, "--crash-report")) {
            if (i + 1 >= args.size())
                return AGENT_EXIT_FAILURE;
            // Takes the next argument whatever it looks like and steps over it, so a parameter
            // such as -v is not read as an option.
            state.reportParameter = args.at(++i);
            state.reportMode = true;
        } else if (isOption(arg, nullptr, "--problem-report")) {
            state.reportMode = true;
        } else if (isOption(arg, nullptr, "--crash-it")) {
            state.crashTest = true;
        } else {
            fprintf(stderr, "Error: Invalid option %s\n\n", qUtf8Printable(arg));
            fflush(stderr);
            printUsage(args.value(0));
            return AGENT_EXIT_FAILURE;
        }
    }
    return std::nullopt;
}
