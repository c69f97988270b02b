#pragma once
// Environment variables and the calling thread's last system error.

#include <QString>

// One %NAME% reference found in a text: the variable's value and the span it replaces.
struct EnvVarRef {
    QString value;
    int position = 0;  // index of the opening "%"
    int length = 0;    // name length plus the two "%"
};

// The variable's value in the local 8-bit encoding; null for an empty name or an unset or empty variable.
QString getEnvVar(const QString& name);
// Replaces %NAME% references whose variable is set and not empty. Percent signs pair up from the left
// (first with second, third with fourth ...), so a lone "%" shifts the pairing of what follows it.
void expandEnvVars(QString& text);

int lastSystemErrorCode();
QString lastSystemErrorText();
