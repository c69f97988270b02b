#pragma once
// Values of the wizard framework that its parts and their callers share.

#include <QHash>
#include <QString>
#include <QVariant>

namespace WizardActions {

// The wizard's buttons. Help is also reached with F1, whether its button shows or not.
enum ActionType {
    ActionBack = 0,
    ActionNext = 1,
    ActionCancel = 2,
    ActionFinish = 3,
    ActionHelp = 4,
};

constexpr int ActionCount = 5;

} // namespace WizardActions

// Keys of an action's state.
namespace Wizard {
inline const QString ActionVisible = QStringLiteral("visible"); // bool
inline const QString ActionEnabled = QStringLiteral("enabled"); // bool
inline const QString ActionText = QStringLiteral("text");       // QString
} // namespace Wizard

using WizardActionState = QHash<QString, QVariant>;

// Results the wizard ends with (CAbstractWizardModel::finished); a model may end with others.
enum WizardResult : int {
    WIZARD_REJECTED = 0, // closed or cancelled
    WIZARD_ACCEPTED = 1, // finished on its last page
};
