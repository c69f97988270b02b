#pragma once
// The one rule for secrets in what a report carries. Every text that goes into a report
// (environment, settings, proxy information, configurations, command outputs and the process
// listing, collected logs and the main document) passes through here before it is written.

#include <QByteArray>
#include <QString>

// The text with its secrets replaced by "***":
// - values of variables, settings, options, XML elements and attributes with a secret name
//   (isSecretName), in lines "name=value", "name -- value", "name: value", "--name=value",
//   "--name value", <name>value</name> and name="value", and "name=value" within a line
//   ("rw,password=x", "?token=x&");
// - a URL's user information: its password ("http://user:***@host"), or the whole of it when it
//   has no password ("https://***@host": a token alone);
// - the credentials after "Bearer" and "Basic".
QString maskReportSecrets(const QString& text);

// The same for bytes of UTF-8 lines (a log): lines without a secret keep their bytes as they are,
// whatever their encoding.
QByteArray maskReportSecrets(const QByteArray& text);

// Whether a variable, setting or option of that name holds a secret: it holds PASS, PWD, SECRET,
// TOKEN, COOKIE, CREDENTIAL, PRIVATE or SESSION anywhere, or one of its words (split at
// non-letters and at lower-to-upper case changes) is or ends in KEY, AUTH or PAT (plural too),
// case-insensitive. "APIKEY", "PGPASS", "GITHUB_PAT", "AUTH_HEADER" count; "PATH", "Keyboard",
// "AUTHOR" do not.
bool isSecretName(const QString& name);
