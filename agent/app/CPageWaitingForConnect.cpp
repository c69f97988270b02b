/*
 * Shows either the passcode entry with the address hint or a page that says why the network is not
 * available. updateServerState chooses between them from the model's network state and listen
 * failure. Keys typed on the page are filtered and fed to the passcode entry; a full passcode goes
 * out as passcodeSubmitted and also moves the state machine to verifying. The machine sets texts
 * and visibility, while updateUseIPAddress turns its address template into the visible hint.
 */
#include "agent/app/CPageWaitingForConnect.h"

#include "agent/app/CPasscodeEdit.h"
#include "agent/app/CPasscodeTimeoutTransition.h"
#include "agent/app/CServerModel.h"
#include "agent/app/MainWndController.h"
#include "agent/core/HostAddresses.h"
#include "common/ErrStatus.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include "ui_PageWaitingForConnect.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QStyle>

namespace Relocor {

namespace {

constexpr int kPasscodeCheckSize = 21;
// The network's frame as drawn: its texts fit at the page's own width.
constexpr int kNetworkFrameHeight = 291;

// Only these keys reach the passcode entry: cutting other key codes to 16 bits would let
// function keys (F1 is 0x01000030) type digits.
bool isPasscodeKey(int key)
{
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Backspace;
}

// Shared by all waiting pages. A change shows on an open page only when its hint is next rebuilt.
HostAddressSource g_hostAddressSource = collectHostAddresses;

} // namespace

void setHostAddressSource(HostAddressSource source)
{
    g_hostAddressSource = source ? source : collectHostAddresses;
}

// Addresses a, b and c give "a (b, c)", a single one stands alone, and an empty list gives an
// empty string.
QString formatHostAddresses(const QStringList& addresses)
{
    if (addresses.isEmpty())
        return QString();
    if (addresses.size() == 1)
        return addresses.first();
    return QStringLiteral("%1 (%2)").arg(addresses.first(), addresses.mid(1).join(QStringLiteral(", ")));
}

CPageWaitingForConnect::CPageWaitingForConnect(CServerModel* model, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_PageWaitingForConnect), m_model(model)
{
    m_ui->setupUi(this);
    m_ui->m_networkDescription->setText(
        tr("To transfer this computer's data over the network, start Zolvane Fennick on your Mac, choose "
           "File > New, select \"Migrate Windows from a PC\" and follow the onscreen instructions. "
           "Enter the passcode from the Zolvane Wizard to connect:"));
    m_ui->m_passcodeCheck->setIndicatorSize(kPasscodeCheckSize);
    m_ui->m_passcodeCheck->setAnimationCentered(true);
    // Kept before updateServerState first writes to this label, since a listen failure replaces
    // the form's text.
    m_noNetworkText = m_ui->label->text();

    buildPasscodeStateMachine();

    connect(model, &CServerModel::networkStateChanged, this, &CPageWaitingForConnect::updateServerState);
    connect(model, &CServerModel::listenFailureChanged, this, &CPageWaitingForConnect::updateServerState);
    connect(m_ui->m_passcodeEdit, &CPasscodeEdit::entered, this, &CPageWaitingForConnect::passcodeSubmitted);
    connect(m_ui->m_pbUseExStorage, &QPushButton::clicked, this, &CPageWaitingForConnect::useExternalStorageClicked);
    updateServerState();
}

CPageWaitingForConnect::~CPageWaitingForConnect()
{
    delete m_ui;
}

// Runs input, then verifying on a full passcode, then invalid or unusable by the model's answer,
// and back to input at the next digit. The machine starts only once the event loop runs, so no
// state's properties are set yet when the constructor ends.
void CPageWaitingForConnect::buildPasscodeStateMachine()
{
    auto* machine = new QStateMachine(this);
    auto* input = new QState(machine);
    auto* verifying = new QState(machine);
    auto* invalid = new QState(machine);
    auto* unusable = new QState(machine);
    CPasscodeEdit* edit = m_ui->m_passcodeEdit;
    CProgressIndicator* check = m_ui->m_passcodeCheck;

    // The machine does not restore properties when a state is left, so input must reset whatever
    // invalid and unusable change; otherwise an old error would stay visible.
    input->assignProperty(check, "visible", false);
    input->assignProperty(m_ui->m_invalidPasscode, "visible", false);
    input->assignProperty(m_ui->m_passcodeState, "text", QString());
    // textTemplate is a dynamic property holding the text with its %1. The label's real text is
    // made from it in updateUseIPAddress, once the state has assigned all its properties.
    input->assignProperty(m_ui->m_useIPAddress, "textTemplate",
                          tr("You can also transfer this computer using the following IP address:<br>"
                             "<span style=\"color:#ffffff;\">%1</span>"));
    input->assignProperty(m_ui->m_useIPAddress, "warningColor", false);
    input->assignProperty(m_ui->m_useIPAddressWrn, "visible", false);
    connect(input, &QState::propertiesAssigned, this, &CPageWaitingForConnect::updateUseIPAddress);

    verifying->assignProperty(m_ui->m_passcodeState, "text", tr("Verifying..."));
    connect(verifying, &QState::entered, check, [check] {
        check->show();
        check->toggleAnimation(true);
    });
    // Runs on every way out of verifying, so the spinner stops whichever answer comes.
    connect(verifying, &QState::exited, check, [check] {
        check->toggleAnimation(false);
        check->hide();
    });

    invalid->assignProperty(m_ui->m_invalidPasscode, "visible", true);
    invalid->assignProperty(m_ui->m_passcodeState, "text", tr("Invalid passcode. Please try again."));
    // reset() empties the boxes without emitting passcodeChanged, so the error stays on screen
    // until the user types the first new digit.
    connect(invalid, &QState::entered, edit, &CPasscodeEdit::reset);

    unusable->assignProperty(m_ui->m_invalidPasscode, "visible", true);
    unusable->assignProperty(m_ui->m_passcodeState, "text", tr("Unable to use a passcode."));
    unusable->assignProperty(m_ui->m_useIPAddress, "textTemplate",
                             tr("This computer and Mac are connected to different networks. Use the following "
                                "IP address to transfer this computer:<br>%1"));
    unusable->assignProperty(m_ui->m_useIPAddress, "warningColor", true);
    unusable->assignProperty(m_ui->m_useIPAddressWrn, "visible", true);
    connect(unusable, &QState::entered, edit, &CPasscodeEdit::reset);
    connect(unusable, &QState::propertiesAssigned, this, &CPageWaitingForConnect::updateUseIPAddress);

    input->addTransition(edit, &CPasscodeEdit::entered, verifying);
    verifying->addTransition(m_model, &CServerModel::passcodeInvalid, invalid);
    // A timeout has two outcomes: the transition made with true leads to invalid, the one made
    // with false to unusable, which points the user to the IP address instead.
    auto* timeoutSeen = new CPasscodeTimeoutTransition(m_model, true);
    timeoutSeen->setTargetState(invalid);
    verifying->addTransition(timeoutSeen);
    auto* timeoutUnseen = new CPasscodeTimeoutTransition(m_model, false);
    timeoutUnseen->setTargetState(unusable);
    verifying->addTransition(timeoutUnseen);
    invalid->addTransition(edit, &CPasscodeEdit::passcodeChanged, input);
    unusable->addTransition(edit, &CPasscodeEdit::passcodeChanged, input);

    machine->setInitialState(input);
    machine->start();
}

// The passcode and the addresses are offered only while a client on the network can reach this
// computer: with a network, and a listener that started (a port that another program holds keeps
// every client out). Hidden, the entry takes no digits either.
void CPageWaitingForConnect::updateServerState()
{
    // With the model gone, failure counts as none and network as false, so the page falls back to
    // the no-network text.
    const quint32 failure = m_model ? m_model->listenFailure() : quint32(Global::ErrorSuccess);
    const bool network = m_model && m_model->networkState().hardwareState == ::IOChannel::HwStateUsable;
    const bool offered = network && failure == Global::ErrorSuccess;
    // Set on each call, so that the form's text returns after a listen failure has cleared.
    m_ui->label->setText(failure == Global::ErrorSuccess ? m_noNetworkText : listenFailureText(failure));
    m_ui->m_passcodeEdit->setEnabled(offered);
    m_ui->m_stackedWidget->setCurrentWidget(offered ? m_ui->m_pageWaitForConnect : m_ui->m_pageNoNetwork);
    if (offered)
        updateUseIPAddress();
}

QString CPageWaitingForConnect::listenFailureText(quint32 status) const
{
    const QString port = QString::number(MainWndController::kListenPort);
    if (status == Global::ErrListenAddressInUse)
        return tr("Not available. Another program uses the network port %1 of this computer. Quit that program "
                  "and open %2 again.")
            .arg(port, QCoreApplication::applicationName());
    return tr("Not available. This computer cannot accept connections from the network on port %1.").arg(port);
}

void CPageWaitingForConnect::updateUseIPAddress()
{
    QLabel* label = m_ui->m_useIPAddress;
    const QVariant textTemplate = label->property("textTemplate");
    // The constructor gets here before the state machine has set a template; the hint is then
    // filled when input is entered.
    if (!textTemplate.isValid())
        return;
    label->setText(textTemplate.toString().arg(getHostIPAddresses()));
    // Qt does not reapply a style sheet when a dynamic property changes; polishing again lets
    // rules that depend on warningColor take effect.
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->update();
}

// Asks the address source afresh each time, so a rebuilt hint follows changes in the computer's
// addresses.
QString CPageWaitingForConnect::getHostIPAddresses()
{
    QStringList addresses;
    for (const QHostAddress& address : g_hostAddressSource())
        addresses << address.toString();
    return formatHostAddresses(addresses);
}

void CPageWaitingForConnect::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout has placed the frame at the new width already; its wrapped text may need more.
    QFrame* frame = m_ui->frameRemote;
    // If the wrapped text needs 310 at a narrow width, the frame becomes 310 high; if it needs
    // 280, or has no height for width (-1), it stays at 291.
    const int height = qMax(kNetworkFrameHeight, frame->heightForWidth(frame->width()));
    // Fixing the height makes the layout run again, so it is skipped when nothing changes. The
    // minimum is compared too, because the layout may have given the right height without it being
    // fixed.
    if (frame->height() != height || frame->minimumHeight() != height)
        frame->setFixedHeight(height);
}

void CPageWaitingForConnect::keyPressEvent(QKeyEvent* event)
{
    if (m_ui->m_passcodeEdit->isEnabled() && isPasscodeKey(event->key()))
        m_ui->m_passcodeEdit->handleKey(quint16(event->key() & 0xFFFF));
    // The base class gets every key, used or not, and by default leaves it unaccepted so that it
    // goes on to the parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace Relocor
