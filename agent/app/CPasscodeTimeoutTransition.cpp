/*
 * Guards a passcodeTimeout transition with the model's passcodeSeen value at the time of the
 * event, not at construction.
 */
#include "agent/app/CPasscodeTimeoutTransition.h"

#include "agent/app/CServerModel.h"

namespace Relocor {

CPasscodeTimeoutTransition::CPasscodeTimeoutTransition(CServerModel* model, bool passcodeSeen)
    : QSignalTransition(model, SIGNAL(passcodeTimeout())), m_model(model), m_passcodeSeen(passcodeSeen)
{
}

bool CPasscodeTimeoutTransition::eventTest(QEvent* event)
{
    // A destroyed model nulls the pointer, so nothing matches.
    return QSignalTransition::eventTest(event) && m_model && m_model->passcodeSeen() == m_passcodeSeen;
}

} // namespace Relocor
