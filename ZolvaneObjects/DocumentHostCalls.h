#pragma once
// The few calls that documents make into the common utilities, in one place: free space of a
// file system, an atomic rename, a new identifier, the configuration directory and web-link
// localisation. Until the product paths and locale helpers are in the library, the last two are
// done here directly.

#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace DocumentHostCalls {

// Bytes free for unprivileged users on the file system holding the path; -1 when unknown.
qint64 freeSpace(const QString& path);

// Atomic rename within one file system; logs and returns false on failure.
bool moveFile(const QString& from, const QString& to);

// A new identifier in its braced lower-case text form (38 characters).
QString newUuidText();

// The product configuration directory: "ZOLVANE_CONFIG_DIR" when set and not empty, else
// /etc/zolvane.
QString configDir();

// The text with every "@LOCALE@" replaced by the locale's name (such as en_US).
QString localizedWebLink(const QString& text, const QLocale& locale);

} // namespace DocumentHostCalls
