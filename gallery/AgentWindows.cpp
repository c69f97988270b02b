// The agent's own windows: the root launcher, once for each command.

#include "agent/app/CLauncherDialog.h"
#include "gallery/Gallery.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace {

QWidget* launcher(bool su)
{
    auto* dialog = new CLauncherDialog;
    // The user's name would differ between the machines that draw the picture.
    if (su)
        dialog->findChild<QRadioButton*>(QStringLiteral("m_rbSu"))->setChecked(true);
    else
        dialog->findChild<QLabel*>(QStringLiteral("m_lblNameValue"))->setText(QStringLiteral("zrtest"));
    dialog->findChild<QLineEdit*>(QStringLiteral("m_lePassword"))->setText(QStringLiteral("secret"));
    return dialog;
}

} // namespace

ZLV_GALLERY_WINDOW("launcher-sudo", [] { return launcher(false); });
ZLV_GALLERY_WINDOW("launcher-su", [] { return launcher(true); });
