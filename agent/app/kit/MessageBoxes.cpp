/*
 * Builds the agent's message boxes on CMessageBox and runs them modally. The show and ask
 * functions fill in kind, button texts and default index and end in execMessageBox, which makes
 * the box, runs it and turns the library's result into an index from 0. While a
 * MessageBoxResponder lives, execMessageBox passes it the box's data instead and creates no
 * widget. The newest responder sits in a global pointer without a lock, so responders and boxes
 * belong on one thread.
 */
#include "agent/app/kit/MessageBoxes.h"

#include "platform/zlvgui/CMessageBox.h"
#include "platform/zlvgui/GuiTypes.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QStyle>

namespace {

const int kIconSize = 64;
// The library's custom flags of a message box: modal, not hideable, fixed size.
const int kMessageBoxFlags = GUI::CWF_Modal | GUI::CWF_NotHideable | GUI::CWF_FixedSize;

// Any result other than the three buttons becomes MBB_NONE, which is 3 and not negative, so
// callers should compare with the index they act on.
int buttonIndex(int result)
{
    switch (result) {
    case MBR_BUTTON1:
        return MBB_FIRST;
    case MBR_BUTTON2:
        return MBB_SECOND;
    case MBR_BUTTON3:
        return MBB_THIRD;
    default:
        return MBB_NONE;
    }
}

QString okText()
{
    return QObject::tr("OK");
}

MessageBoxResponder* g_responder = nullptr;

} // namespace

QPixmap messageBoxIcon(int kind)
{
    // Error is kind 1 and warning kind 2; the style's own numbering has them the other way round.
    static const QStyle::StandardPixmap kPixmaps[] = {
        QStyle::SP_MessageBoxInformation,
        QStyle::SP_MessageBoxCritical,
        QStyle::SP_MessageBoxWarning,
        QStyle::SP_MessageBoxQuestion,
    };
    QIcon icon;
    // The kind indexes the table, so kPixmaps must keep the order of MessageBoxKind. A kind such
    // as 4 leaves the icon empty; its pixmap is then null and the window icon steps in.
    if (kind >= MBK_INFORMATION && kind <= MBK_QUESTION)
        icon = QApplication::style()->standardIcon(kPixmaps[kind]);
    const QPixmap pixmap = icon.pixmap(kIconSize, kIconSize, QIcon::Normal, QIcon::Off);
    if (pixmap.isNull())
        return QApplication::windowIcon().pixmap(kIconSize, kIconSize, QIcon::Normal, QIcon::Off);
    // Only larger pixmaps are changed, and their proportions are not kept: 128 x 96 becomes 64 x
    // 64, while 48 x 48 stays as it is.
    if (pixmap.width() > kIconSize || pixmap.height() > kIconSize)
        return pixmap.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

CMessageBox* createMessageBox(int kind, QWidget* parent, const QString& title, const QString& message,
                              const QString& description, const QString& button1, const QString& button2,
                              const QString& button3, int defaultIndex)
{
    auto* box = new CMessageBox(parent, Qt::WindowFlags(), kMessageBoxFlags);
    box->setTitle(title);
    box->setIcon(messageBoxIcon(kind));
    box->setMessage(message);
    box->setDescription(description);
    box->setButton1(button1);
    box->setButton2(button2);
    box->setButton3(button3);
    // The library numbers its buttons from 1.
    if (defaultIndex >= MBB_FIRST && defaultIndex <= MBB_THIRD)
        box->setDefaultButton(defaultIndex + 1);
    box->setAllowHide(false);
    return box;
}

// Responders form a stack through m_previous, so they must be destroyed in reverse order of
// creation; otherwise g_responder could be left pointing at a destroyed one.
MessageBoxResponder::MessageBoxResponder() : m_previous(g_responder)
{
    g_responder = this;
}

MessageBoxResponder::~MessageBoxResponder()
{
    g_responder = m_previous;
}

int MessageBoxResponder::respond(const Box& box)
{
    // Recorded before the callback and answered after it, so onBox finds this box last in boxes()
    // and can still script its answer with answer().
    m_boxes.append(box);
    if (onBox)
        onBox(box);
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    // The list holds only nonempty button texts, so with two of them a default index of 1 is
    // answered as 1, while 2 gives MBB_NONE.
    const bool hasDefault = box.defaultIndex >= MBB_FIRST && box.defaultIndex < box.buttons.size();
    return hasDefault ? box.defaultIndex : MBB_NONE;
}

int execMessageBox(int kind, QWidget* parent, const QString& title, const QString& message,
                   const QString& description, const QString& button1, const QString& button2,
                   const QString& button3, int defaultIndex)
{
    if (g_responder) {
        QStringList buttons;
        for (const QString& text : {button1, button2, button3}) {
            if (!text.isEmpty())
                buttons << text;
        }
        return g_responder->respond({kind, title, message, description, buttons, defaultIndex});
    }
    // Guarded: the parent, and the box with it, may go away while the box runs its event loop.
    QPointer<CMessageBox> box =
        createMessageBox(kind, parent, title, message, description, button1, button2, button3, defaultIndex);
    const int result = box->exec();
    // The pointer is null when the box went away with its parent during exec(), and deleting null
    // does nothing; the result was copied out before.
    delete box.data();
    return buttonIndex(result);
}

int showErrorMessage(QWidget* parent, const QString& title, const QString& message, const QString& description)
{
    return execMessageBox(MBK_ERROR, parent, title, message, description, okText(), QString(), QString(), MBB_FIRST);
}

int showInfoMessage(QWidget* parent, const QString& title, const QString& message, const QString& description)
{
    return execMessageBox(MBK_INFORMATION, parent, title, message, description, okText(), QString(), QString(),
                          MBB_FIRST);
}

int showWarningMessage(QWidget* parent, const QString& title, const QString& message, const QString& description)
{
    return execMessageBox(MBK_WARNING, parent, title, message, description, okText(), QString(), QString(),
                          MBB_FIRST);
}

int askWarningQuestion(QWidget* parent, const QString& title, const QString& message, const QString& description,
                       const QString& button1, const QString& button2)
{
    return execMessageBox(MBK_WARNING, parent, title, message, description, button1, button2, QString(), MBB_FIRST);
}
