/*
 * Shows a message as a modal box and waits for the answer. A caller fills MessageParams with a
 * kind, a parent and two texts; showMessageBox reads the kind as a result code to choose between
 * error and information, then builds, runs and deletes the box.
 */
#include "platform/zlvgui/CMessageManager.h"

#include "platform/zlvgui/CMessageBox.h"
#include "platform/zlvgui/GuiTypes.h"
#include "platform/zlvgui/ZlvGui.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QApplication>
#include <QStyle>

MessageParams::MessageParams(quint32 kind, QWidget* parent) : m_kind(kind), m_parent(parent)
{
}

void MessageParams::setParent(QWidget* parent)
{
    m_parent = parent;
}

void MessageParams::setShortMsg(const QString& text)
{
    m_shortMsg = text;
}

void MessageParams::setLongMsg(const QString& text)
{
    m_longMsg = text;
}

quint32 MessageParams::kind() const
{
    return m_kind;
}

QWidget* MessageParams::parent() const
{
    return m_parent;
}

QString MessageParams::shortMsg() const
{
    return m_shortMsg;
}

QString MessageParams::longMsg() const
{
    return m_longMsg;
}

CMessageManager::CMessageManager(QObject* parent) : QObject(parent)
{
}

CMessageManager* CMessageManager::instance()
{
    static QPointer<CMessageManager> manager;
    // The manager belongs to the application object and dies with it; the guarded pointer then
    // turns null and the next call makes a new one.
    if (!manager)
        manager = new CMessageManager(QCoreApplication::instance());
    return manager;
}

int CMessageManager::showMessageBox(const MessageParams& params)
{
    const bool error = ZLV_FAILED(params.kind());
    const QStyle::StandardPixmap pixmap = error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation;
    // Guarded: the parent may go away while the box runs its own event loop.
    QPointer<CMessageBox> box = new CMessageBox(params.parent(), Qt::WindowFlags(),
                                                GUI::CWF_Modal | GUI::CWF_NotHideable | GUI::CWF_FixedSize);
    box->setObjectName(error ? QStringLiteral("CMessageManagerError") : QStringLiteral("CMessageManagerInfo"));
    box->setTitle(ZlvGui::appGuiName());
    box->setIcon(QApplication::style()->standardIcon(pixmap).pixmap(64, 64));
    box->setMessage(params.shortMsg());
    box->setDescription(params.longMsg());
    box->setButton1(QObject::tr("OK"));
    box->setDefaultButton(MBR_BUTTON1);
    // Blocks in a nested event loop. The result is copied to a local, so it remains valid when the
    // box is gone.
    const int result = box->exec();
    // Does nothing if the parent took the box with it during exec().
    delete box.data();
    return result;
}
