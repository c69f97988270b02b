#pragma once
// The agent's HTML help in the desktop's web browser. The help folder holds a frameset
// "index.htm", whose frame named "body" shows the content, and one page per topic ("<topic>.htm").
// A topic opens inside the frameset through a copy of it, written into the user's private folder
// ".zolvane" of the temporary directory, with every frame source made an absolute file address and
// the body frame on the topic's page. GUI thread only.

#include <QObject>
#include <QString>

class QWidget;

// Results of CHelpProvider::showHelp.
enum HelpResult : int {
    HELP_SHOWN = 0,              // the page was handed to the desktop
    HELP_NO_FOLDER = 1,          // the help folder does not exist
    HELP_NO_INDEX = 2,           // "index.htm" is missing
    HELP_NO_TOPIC = 3,           // the topic's page is missing
    HELP_NO_COPY = 4,            // the private folder or the frameset copy could not be made
    HELP_NOT_OPENED = 5,         // the desktop refused the page
};

class CHelpProvider : public QObject {
public:
    CHelpProvider(const QString& helpPath, QObject* parent);
    ~CHelpProvider() override;

    // Topic 0 is the index. A topic without a page, or one whose copy cannot be written, falls
    // back to the index.
    int showHelp(unsigned int topic);

private:
    int showIndex();
    int showTopic(unsigned int topic);
    int writeFramesetCopy(const QString& framesetPath, const QString& bodyPagePath, const QString& copyPath);
    int openPage(const QString& path);

    QString m_helpPath;
};

// The error box for help that is not there (results 1 to 3).
void showHelpNotFoundMessage(const QString& title, QWidget* parent);
