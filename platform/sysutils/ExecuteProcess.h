#pragma once
// Runs a program and waits for it. Both forms give the wait status in the form of system():
// -1 when the program cannot be started, else the exit code in bits 8 to 15 (0 for success)
// or the signal that ended it.

#include <QStringList>

namespace Zlv {

// One command line through /bin/sh. Only for fixed command lines: nothing from outside may
// reach the text, the shell would act on it.
int ExecuteProcess(const char* commandLine);

enum class ProcessOutput {
    Inherit,   // the program writes to our standard output and error
    Discard,   // both go to /dev/null
};

// The program (an absolute path, or a name looked up in PATH) with its arguments, no shell.
int ExecuteProcess(const QStringList& argv, ProcessOutput output = ProcessOutput::Inherit);

} // namespace Zlv
