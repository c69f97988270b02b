/*
 * Turns the custom flags into window modality, title bar buttons and a fixed size. Modality and
 * buttons are applied in the constructor, the fixed size at each show.
 */
#include "platform/zlvgui/CBaseDialog.h"

#include "platform/zlvgui/GuiTypes.h"

#include <QEvent>
#include <QLayout>

CBaseDialog::CBaseDialog(QWidget* parent, Qt::WindowFlags flags, int customFlags)
    : QDialog(parent, flags), m_customFlags(customFlags)
{
    if (customFlags & GUI::CWF_Modal)
        setWindowModality(Qt::ApplicationModal);
    if (customFlags & GUI::CWF_NotHideable)
        setAllowHide(false);
}

int CBaseDialog::customFlags() const
{
    return m_customFlags;
}

void CBaseDialog::setAllowHide(bool allow)
{
    m_allowHide = allow;
    Qt::WindowFlags flags = windowFlags();
    if (allow) {
        flags |= Qt::WindowMinimizeButtonHint;
    } else {
        // CustomizeWindowHint switches off the default title bar hints, so the title and the close
        // button have to be asked for by name.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint);
    }
    // Qt hides a visible window when its flags change, so a dialog that is already open must be
    // shown again after this.
    setWindowFlags(flags);
}

bool CBaseDialog::allowHide() const
{
    return m_allowHide;
}

int CBaseDialog::exec()
{
    return QDialog::exec();
}

void CBaseDialog::changeEvent(QEvent* event)
{
    // A window manager may still minimise a window without the button; undo that.
    if (event->type() == QEvent::WindowStateChange && !m_allowHide && (windowState() & Qt::WindowMinimized))
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QDialog::changeEvent(event);
}

void CBaseDialog::showEvent(QShowEvent* event)
{
    // Left until the show because a derived dialog can install its layout only after this
    // constructor has run.
    if ((m_customFlags & GUI::CWF_FixedSize) && layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    QDialog::showEvent(event);
}
