#pragma once
// Every message box of the agent's graphical side: a 64 x 64 icon by kind, a title, a message,
// a description and up to three buttons. GUI thread only.

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class CMessageBox;
class QWidget;

// Kinds of message; each takes one standard pixmap of the application style.
enum MessageBoxKind : int {
    MBK_INFORMATION = 0,
    MBK_ERROR = 1,
    MBK_WARNING = 2,
    MBK_QUESTION = 3,
};

// Index of a button, for the result and for the default button; MBB_NONE: the box ended
// without any of them.
enum MessageBoxButton : int {
    MBB_FIRST = 0,
    MBB_SECOND = 1,
    MBB_THIRD = 2,
    MBB_NONE = 3,
};

// The style's pixmap of the kind at most 64 x 64; for other kinds the application's window icon.
QPixmap messageBoxIcon(int kind);

// A new modal box that is not shown yet; it hangs under `parent`. An empty button text shows no
// button; a default index outside 0..2 sets no default button.
CMessageBox* createMessageBox(int kind, QWidget* parent, const QString& title, const QString& message,
                              const QString& description, const QString& button1, const QString& button2,
                              const QString& button3, int defaultIndex);

// Shows the box modally and returns the index of the pressed button, MBB_NONE when it was closed
// otherwise. The box is gone when this returns.
int execMessageBox(int kind, QWidget* parent, const QString& title, const QString& message,
                   const QString& description, const QString& button1, const QString& button2,
                   const QString& button3, int defaultIndex);

// One "OK" button (translated in the context "QObject").
int showErrorMessage(QWidget* parent, const QString& title, const QString& message, const QString& description);
int showInfoMessage(QWidget* parent, const QString& title, const QString& message, const QString& description);
int showWarningMessage(QWidget* parent, const QString& title, const QString& message, const QString& description);

// A warning with two buttons of the caller's choice; the first is the default.
int askWarningQuestion(QWidget* parent, const QString& title, const QString& message, const QString& description,
                       const QString& button1, const QString& button2);

// Stands in for the user at the message boxes, for tests and walks of the wizard: while one lives,
// execMessageBox shows nothing, records the box and answers the next scripted index (when none is
// left, the default button, or MBB_NONE without one). The newest responder answers.
class MessageBoxResponder {
public:
    struct Box {
        int kind;
        QString title;
        QString message;
        QString description;
        QStringList buttons; // the texts of the buttons shown, in order
        int defaultIndex;
    };

    MessageBoxResponder();
    ~MessageBoxResponder();
    MessageBoxResponder(const MessageBoxResponder&) = delete;
    MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

    // The answer to the next box not yet answered.
    void answer(int index) { m_answers.append(index); }
    const QList<Box>& boxes() const { return m_boxes; }
    // Called with each box before it is answered.
    std::function<void(const Box&)> onBox;

private:
    friend int execMessageBox(int, QWidget*, const QString&, const QString&, const QString&, const QString&,
                              const QString&, const QString&, int);
    int respond(const Box& box);

    MessageBoxResponder* m_previous;
    QList<int> m_answers;
    QList<Box> m_boxes;
};
