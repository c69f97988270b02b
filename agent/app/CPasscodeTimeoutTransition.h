#pragma once
// The waiting page's transition on a passcode time-out, taken only when whether a client on the
// network offers a passcode matches what the transition expects.

#include <QPointer>
#include <QSignalTransition>

namespace Relocor {

class CServerModel;

class CPasscodeTimeoutTransition : public QSignalTransition {
public:
    CPasscodeTimeoutTransition(CServerModel* model, bool passcodeSeen);

protected:
    bool eventTest(QEvent* event) override;

private:
    QPointer<CServerModel> m_model;
    bool m_passcodeSeen;
};

} // namespace Relocor
