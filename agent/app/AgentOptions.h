#pragma once
// hostshifter's command line. Options are whole arguments, compared case-sensitively; two passes
// read them: the first splits off the daemon at once, the second reads the rest.

#include <QString>
#include <QStringList>

#include <optional>

// The start-up state that the options set.
struct AgentStartState {
    bool daemon = false;
    bool modeChosen = false;
    bool graphical = false;
    bool reportMode = false;
    QString reportParameter;   // the argument after --crash-report; empty for --problem-report
    bool crashTest = false;
};

// "Zolvane Relocor Agent"
extern const char kAgentName[];

// First pass: every "-d" or "--daemon" splits off the daemon (only the child returns) and chooses
// console operation. False when the daemon must not go on: another one runs.
bool readDaemonOptions(int argc, char** argv, AgentStartState& state);

// Second pass, from the second argument on. Options handled at once (-v, -h, --regkey,
// --unregkey, an invalid option, --crash-report without its parameter) print what they print and
// give the exit code of the run; otherwise nothing is returned and the run goes on.
std::optional<int> readAgentOptions(const QStringList& args, AgentStartState& state);

// The usage text with the program's base name.
void printUsage(const QString& program);
