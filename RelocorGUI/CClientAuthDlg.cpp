/*
 * Builds a small modal form in code and uses its two input fields as the only store of the
 * credentials. A caller fills them with setCredentials(), runs exec() and reads them back with
 * getCredentials() while the dialog still exists. The OK button follows the user field through
 * OnUsernameChanged(), which typing triggers and which exec() calls once for the prefilled text.
 */
#include "RelocorGUI/CClientAuthDlg.h"

#include "platform/zlvgui/FontUtils.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Translation for the free helpers below, which have no tr() of a class to call; the context is
// "ClientAuthDlg".
QString tr(const char* source)
{
    return QCoreApplication::translate("ClientAuthDlg", source);
}

QLabel* fieldLabel(const char* name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(tr(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* field(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMinimumWidth(175);
    return edit;
}

} // namespace

CClientAuthDlg::CClientAuthDlg(const QString& title, const QString& host, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ClientAuthDlg"));
    auto* vboxLayout = new QVBoxLayout(this);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setSpacing(0);

    m_lblTitle = new QLabel(this);
    m_lblTitle->setObjectName(QStringLiteral("m_lblTitle"));
    m_lblTitle->setAlignment(Qt::AlignCenter);
    m_lblTitle->setWordWrap(true);
    vboxLayout->addWidget(m_lblTitle);
    vboxLayout->addSpacerItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* hboxLayout = new QHBoxLayout;
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(0);
    auto* gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setVerticalSpacing(9);
    m_lnUsername = field("m_lnUsername", this);
    m_lnPassword = field("m_lnPassword", this);
    m_lnPassword->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(fieldLabel("label_2", "Username: ", this), 0, 0);
    gridLayout->addWidget(m_lnUsername, 0, 1);
    gridLayout->addWidget(fieldLabel("label_3", "Password: ", this), 1, 0);
    gridLayout->addWidget(m_lnPassword, 1, 1);
    // Equal stretches on both sides keep the grid centred when the title makes the dialog wider
    // than the fields.
    hboxLayout->addStretch(1);
    hboxLayout->addLayout(gridLayout);
    hboxLayout->addStretch(1);
    vboxLayout->addLayout(hboxLayout);
    vboxLayout->addSpacerItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_dlgButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_dlgButtonBox->setObjectName(QStringLiteral("m_dlgButtonBox"));
    m_dlgButtonBox->setLayoutDirection(Qt::LeftToRight);
    vboxLayout->addWidget(m_dlgButtonBox);

    // Font and title text come before setFixedSize() below, because the size is taken from the
    // hint once and does not follow later changes.
    setFont(FontUtils::getNormalFont(false));
    setWindowTitle(title);
    m_lblTitle->setText(
        tr("To establish connection to \"%1\", specify the remote computer user credentials:").arg(host));
    // The customize hint drops the default title bar buttons, so that only the close button is
    // added back.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setFixedSize(sizeHint());

    // textEdited fires for the user's typing only, not for setText(), so setCredentials() does not
    // update the OK button.
    connect(m_lnUsername, &QLineEdit::textEdited, this, &CClientAuthDlg::OnUsernameChanged);
    connect(m_dlgButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_dlgButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CClientAuthDlg::~CClientAuthDlg() = default;

void CClientAuthDlg::setCredentials(const QString& user, const QString& domain, const QString& password)
{
    m_lnUsername->setText(domain.isEmpty() ? user : domain + QLatin1Char('\\') + user);
    m_lnPassword->setText(password);
}

void CClientAuthDlg::getCredentials(QString& user, QString& domain, QString& password) const
{
    const QString entry = m_lnUsername->text();
    const int split = entry.indexOf(QLatin1Char('\\'));
    domain = split < 0 ? QString() : entry.left(split);
    user = split < 0 ? entry : entry.mid(split + 1);
    password = m_lnPassword->text();
}

// Focus and the first state of OK are set here, so a dialog opened with show() or open() would
// miss both. Selecting the prefilled password lets the first key typed replace it.
int CClientAuthDlg::exec()
{
    if (m_lnUsername->text().isEmpty()) {
        m_lnUsername->setFocus();
    } else {
        m_lnPassword->setFocus();
        if (!m_lnPassword->text().isEmpty())
            m_lnPassword->selectAll();
    }
    OnUsernameChanged(m_lnUsername->text());
    return QDialog::exec();
}

void CClientAuthDlg::OnUsernameChanged(QString text)
{
    m_dlgButtonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}
