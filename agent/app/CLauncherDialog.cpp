/*
 * Builds the password form and turns the chosen command and typed password into two runs through
 * one relaunch function. The radio buttons drive the user name shown, and the password field
 * drives whether OK can be pressed. OnOk finds the program's own file name, tries the command with
 * kTestCommand, and hides the dialog for the real run only if that succeeds. The dialog ends
 * accepted after a successful run, and rejected after a failed one or on Cancel.
 */
#include "agent/app/CLauncherDialog.h"

#include "agent/app/AgentOptions.h"
#include "agent/app/RootRelaunch.h"
#include "agent/app/kit/MessageBoxes.h"

#include "common/Logger.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

const char kLog[] = "hostshifter";
const char kTestCommand[] = "date";
const int kFormWidth = 410;
const int kFormHeight = 194;
const int kPasswordMinWidth = 170;
// CustomizeWindowHint drops the default title bar hints, so only those named here remain: system
// menu, minimise and close, with no maximise button.
const Qt::WindowFlags kWindowFlags = Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                     Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

// Uses the class name as translation context, the same one tr() uses in this class, so the form's
// texts and the messages share one set of translations.
QString formText(const char* text)
{
    return QCoreApplication::translate("CLauncherDialog", text);
}

QString agentName()
{
    return QString::fromLatin1(kAgentName);
}

// getpwuid_r reports a missing entry as success with a null result, so both are tested. The
// entry's strings lie in the local buffer; the name must be copied into a QString before
// returning.
QString effectiveUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

CLauncherDialog::CLauncherDialog(QWidget* parent) : QDialog(parent), m_userName(effectiveUserName())
{
    setupUi();
    // setupUi leaves %1 in the prompt; it is filled in here, before the height is fixed from the
    // layout.
    m_lblPrompt->setText(m_lblPrompt->text().arg(agentName()));
    m_lblNameValue->setText(m_userName);
    m_lePassword->setFocus();
    // Checked before the signals are connected, so OnUserChanged does not run for it; the name
    // label is set directly above to match sudo.
    m_rbSudo->setChecked(true);
    m_dlgButtonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    setWindowIcon(QIcon(QStringLiteral(":images/completed.png")));
    setWindowFlags(kWindowFlags);
    // Replaces the initial kFormHeight with what the layout asks for; the width is already fixed
    // by equal minimum and maximum.
    setFixedHeight(sizeHint().height());

    connect(m_rbSudo, &QRadioButton::toggled, this, &CLauncherDialog::OnUserChanged);
    connect(m_rbSu, &QRadioButton::toggled, this, &CLauncherDialog::OnUserChanged);
    connect(m_lePassword, &QLineEdit::textChanged, this, &CLauncherDialog::OnEnableOkButton);
    connect(m_dlgButtonBox, &QDialogButtonBox::accepted, this, &CLauncherDialog::OnOk);
    connect(m_dlgButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CLauncherDialog::setupUi()
{
    setObjectName(QStringLiteral("CLauncherDialog"));
    resize(kFormWidth, kFormHeight);
    setMinimumWidth(kFormWidth);
    setMaximumWidth(kFormWidth);
    auto* layout = new QVBoxLayout(this);

    m_lblPrompt = new QLabel(this);
    m_lblPrompt->setObjectName(QStringLiteral("m_lblPrompt"));
    m_lblPrompt->setWordWrap(true);
    layout->addWidget(m_lblPrompt);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("m_frame"));
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    m_lblName = new QLabel(frame);
    m_lblNameValue = new QLabel(frame);
    m_lblPassword = new QLabel(frame);
    m_lePassword = new QLineEdit(frame);
    m_lePassword->setEchoMode(QLineEdit::Password);
    m_lePassword->setMinimumWidth(kPasswordMinWidth);
    m_lblUsing = new QLabel(frame);
    // Both radio buttons need the same parent: Qt makes sibling radio buttons exclusive, and
    // OnUserChanged and OnOk rely on just one being checked.
    m_rbSudo = new QRadioButton(frame);
    m_rbSu = new QRadioButton(frame);
    grid->addWidget(named(m_lblName, "m_lblName"), 0, 0);
    grid->addWidget(named(m_lblNameValue, "m_lblNameValue"), 0, 1, 1, 2);
    grid->addWidget(named(m_lblPassword, "m_lblPassword"), 1, 0);
    grid->addWidget(named(m_lePassword, "m_lePassword"), 1, 1, 1, 2);
    grid->addWidget(named(m_lblUsing, "m_lblUsing"), 2, 0);
    grid->addWidget(named(m_rbSudo, "m_rbSudo"), 2, 1);
    grid->addWidget(named(m_rbSu, "m_rbSu"), 2, 2);
    grid->setColumnStretch(2, 1);
    layout->addWidget(frame);

    m_dlgButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_dlgButtonBox->setObjectName(QStringLiteral("m_dlgButtonBox"));
    layout->addWidget(m_dlgButtonBox);

    setWindowTitle(formText("Run as root..."));
    m_lblPrompt->setText(
        formText("To start %1, you must type the root password and select the command to get root privileges."));
    m_lblName->setText(formText("Username:"));
    m_lblNameValue->setText(formText("root"));
    m_lblPassword->setText(formText("Password:"));
    m_lblUsing->setText(formText("Using:"));
    m_rbSudo->setText(formText("sudo"));
    m_rbSu->setText(formText("su"));
}

// One click toggles both buttons and so calls this twice; the call from the button being unchecked
// is dropped. For sudo the label shows the user's own name, for su it shows root, as that is whose
// password each command asks for.
void CLauncherDialog::OnUserChanged(bool checked)
{
    if (!checked)
        return;
    if (m_rbSudo->isChecked())
        m_lblNameValue->setText(m_userName);
    else if (m_rbSu->isChecked())
        m_lblNameValue->setText(QStringLiteral("root"));
}

void CLauncherDialog::OnEnableOkButton(QString text)
{
    m_dlgButtonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}

void CLauncherDialog::showStartError()
{
    showErrorMessage(this, agentName(), tr("Unable to start %1.").arg(agentName()),
                     tr("Log in as a user with administrative privileges and start the program manually."));
}

// The trial run comes first because the dialog can still be used after it fails: the password
// stays in the field and OK stays enabled, so the user can correct it or pick the other command.
// Once the dialog is hidden there is no way back to it, and a failure then ends in reject().
void CLauncherDialog::OnOk()
{
    QString executable;
    if (!readOwnExecutablePath(executable)) {
        showStartError();
        return;
    }
    // The command finds the program on the superuser's search path.
    const QString program = QFileInfo(executable).fileName();
    const bool sudo = m_rbSudo->isChecked();
    // Both functions share one signature, so the trial and the real run are bound to go through
    // the same command even though the choice is read once.
    auto relaunch = sudo ? relaunchWithSudo : relaunchWithSu;
    const QString password = m_lePassword->text();

    const err_status_t tested = relaunch(QString::fromLatin1(kTestCommand), QStringList(), password);
    if (tested != Global::ErrorSuccess) {
        ZLV_LOG(0, kLog, sudo ? "Failed to exec text command with sudo settings, 0x%x"
                              : "Failed to exec text command with su settings, 0x%x",
                tested);
        showErrorMessage(this, agentName(), tr("Unable to get administrative priviliges."),
                         tr("Either the specified password is incorrect or the command is not properly configured. "
                            "Check the command configuration or select another command and retype your password."));
        return;
    }

    hide();
    const err_status_t ran = relaunch(program, QStringList(), password);
    if (ran == Global::ErrorSuccess) {
        accept();
        return;
    }
    ZLV_LOG(0, kLog, sudo ? "Failed to run ZRV with sudo settings, 0x%x" : "Failed to run ZRV with su settings, 0x%x",
            ran);
    showStartError();
    reject();
}
