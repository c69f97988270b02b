#pragma once
// Texts that leave the machine with a report (environment, settings, proxy information,
// configurations) pass through here first.

#include <QString>

// The text with its secrets replaced by "***": the password of every URL's user information
// ("http://user:***@host"), and the value of every variable, setting, XML element or attribute
// whose name has a word part PASS, SECRET, TOKEN, CREDENTIAL or KEY (words split at
// non-letters and at lower-to-upper case changes; "Password", "passwd", "API_KEYS" count,
// "Keyboard" does not). Lines "name=value", "name -- value" and "name: value" are understood.
QString maskReportSecrets(const QString& text);

// Whether a variable or key of that name holds a secret.
bool isSecretName(const QString& name);
