#pragma once
// The battery check's status box as a user meets it: the one on screen, and its button.

#include "RelocorGUI/CStatusCheckMessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

// The status box on screen, if any.
inline CStatusCheckMessageBox* shownStatusBox()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<CStatusCheckMessageBox*>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

inline QPushButton* continueAnywayButton(CStatusCheckMessageBox* box)
{
    return box->findChild<QDialogButtonBox*>("m_wgtButtons")->button(QDialogButtonBox::Yes);
}
