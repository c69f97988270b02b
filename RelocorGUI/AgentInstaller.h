#pragma once
// The agent for Windows that the user installs on the source computer: the installer the product
// ships in its support folder, the download pages (settings of the build, in the user's
// language), and the texts of the pages that point the user to them.

#include <QString>

class QWidget;

// The installer's absolute path ("RelocorAgent/RelocorAgent.exe" in the product's support
// folder), or an empty text when it is not there.
QString getAgentInstallerPath();
// "file://" and the folder that holds the installer; empty without an installer.
QString agentInstallerFolderUrl();
// The download page of the agent for Windows, in the user's language.
QString agentDownloadPageUrl();
// The download page of the client product, in the user's language.
QString clientDownloadPageUrl();
// The colour of links on `widget` ("#rrggbb"), for the links that rich texts colour themselves.
QString linkColorName(const QWidget* widget);

// The text `textId` (context "QObject") with %1 the installer's folder URL and %2 the agent's
// download page.
QString formatAgentDownloadText(const char* textId);
// Where to get the agent: the app-store text names the local installer folder and the agent's
// download page; the other install texts the client product's download page. Links in `linkColor`.
QString agentInstallText(const char* textId, const QString& linkColor);
