/*
 * Lays the box out in two columns, the icon on the left and the texts and busy indicator on the
 * right, with the buttons across the bottom. The setters pass the caller's values straight to the
 * widgets held in Form, and button presses come back out as three numbered signals. Only
 * setTexts() measures the box, so a later change of the buttons or the status line does not
 * measure it again.
 */
#include "RelocorGUI/CStatusCheckMessageBox.h"

#include "platform/zlvgui/CProgressIndicator.h"
#include "platform/zlvgui/FontUtils.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const int kTextWidth = 400;
const int kIconSize = 64;

// The wizard's button pictures would cover the caller's texts.
const char kPlainButtonStyle[] = "QPushButton { border-image: url(none); }"
                                 "QPushButton:pressed { border-image: url(none); }"
                                 "QPushButton:!enabled { border-image: url(none); }";

} // namespace

// Holds plain pointers and deletes nothing: the widgets and layouts belong to the box through Qt's
// parent ownership.
struct CStatusCheckMessageBox::Form {
    explicit Form(QDialog* box)
    {
        gridLayout = new QGridLayout(box);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));

        // Created without a parent; addLayout() below hands it to the grid.
        verticalLayout = new QVBoxLayout;
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        m_lblIcon = new QLabel(box);
        m_lblIcon->setObjectName(QStringLiteral("m_lblIcon"));
        m_lblIcon->setFixedSize(kIconSize, kIconSize);
        m_lblIcon->setScaledContents(true);
        m_lblIcon->setPixmap(QPixmap(QStringLiteral(":Pixmaps/logo_ZR_128.png")));
        verticalLayout->addWidget(m_lblIcon);
        // Takes up the spare height, which keeps the icon at the top of its column.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        // Spans rows 0 to 3, beside both texts, the spacer and the indicator.
        gridLayout->addLayout(verticalLayout, 0, 0, 4, 1);

        m_lblShortMsg = new QLabel(box);
        m_lblShortMsg->setObjectName(QStringLiteral("m_lblShortMsg"));
        QFont bold = m_lblShortMsg->font();
        bold.setWeight(75);
        m_lblShortMsg->setFont(bold);
        m_lblShortMsg->setWordWrap(true);
        gridLayout->addWidget(m_lblShortMsg, 0, 1);

        m_lblLongMsg = new QLabel(box);
        m_lblLongMsg->setObjectName(QStringLiteral("m_lblLongMsg"));
        m_lblLongMsg->setWordWrap(true);
        gridLayout->addWidget(m_lblLongMsg, 1, 1);

        gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);

        m_wgtProgress = new CProgressIndicator(box, CProgressIndicator::IT_MAC_WHITE);
        m_wgtProgress->setObjectName(QStringLiteral("m_wgtProgress"));
        m_wgtProgress->setFont(FontUtils::getSmallFont());
        // The box is held at its minimum size: the status line must not be squeezed away.
        m_wgtProgress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The indicator runs from the start; a caller that wants it still has to call
        // setAnimation(false).
        m_wgtProgress->toggleAnimation(true);
        gridLayout->addWidget(m_wgtProgress, 3, 1);

        m_wgtButtons = new QDialogButtonBox(box);
        m_wgtButtons->setObjectName(QStringLiteral("m_wgtButtons"));
        // All three buttons exist from here on, so looking them up by role in setButtons() and
        // OnButtonClicked() finds them even while hidden. Their order on screen follows the
        // platform's convention, not the order given here.
        m_wgtButtons->setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
        gridLayout->addWidget(m_wgtButtons, 4, 0, 1, 2);
    }

    QGridLayout* gridLayout;
    QVBoxLayout* verticalLayout;
    QLabel* m_lblIcon;
    QLabel* m_lblShortMsg;
    QLabel* m_lblLongMsg;
    CProgressIndicator* m_wgtProgress;
    QDialogButtonBox* m_wgtButtons;
};

CStatusCheckMessageBox::CStatusCheckMessageBox(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Form>(this))
{
    setObjectName(QStringLiteral("StatusCheckMessageBox"));
    setWindowModality(Qt::WindowModal);
    setStyleSheet(QStringLiteral("*{color:palette(text)}"));
    // Only clicked() is connected, not accepted() or rejected(), so a press reaches the caller
    // without ending the dialog.
    connect(m_ui->m_wgtButtons, &QDialogButtonBox::clicked, this, &CStatusCheckMessageBox::OnButtonClicked);
}

// Defined here because the header only declares Form, and unique_ptr needs the complete type to
// delete it.
CStatusCheckMessageBox::~CStatusCheckMessageBox() = default;

void CStatusCheckMessageBox::setTexts(const QString& message, const QString& description)
{
    m_ui->m_lblShortMsg->setText(message);
    m_ui->m_lblLongMsg->setText(description);
    adjustBoxSize();
}

void CStatusCheckMessageBox::setButtons(const QString& text1, const QString& text2, const QString& text3)
{
    const std::pair<QDialogButtonBox::StandardButton, const QString*> buttons[] = {
        {QDialogButtonBox::Yes, &text1}, {QDialogButtonBox::No, &text2}, {QDialogButtonBox::Cancel, &text3}};
    for (const auto& [which, text] : buttons) {
        QPushButton* button = m_ui->m_wgtButtons->button(which);
        if (text->isEmpty()) {
            // Hidden rather than removed, so a later call with a text can show the button again.
            button->hide();
            continue;
        }
        button->setText(*text);
        button->setStyleSheet(QString::fromLatin1(kPlainButtonStyle));
        button->show();
    }
}

void CStatusCheckMessageBox::setStatusText(const QString& text)
{
    m_ui->m_wgtProgress->setText(text);
}

void CStatusCheckMessageBox::setAnimation(bool on)
{
    m_ui->m_wgtProgress->toggleAnimation(on);
}

bool CStatusCheckMessageBox::isAnimating() const
{
    return m_ui->m_wgtProgress->isAnimating();
}

QString CStatusCheckMessageBox::messageText() const
{
    return m_ui->m_lblShortMsg->text();
}

QString CStatusCheckMessageBox::descriptionText() const
{
    return m_ui->m_lblLongMsg->text();
}

void CStatusCheckMessageBox::OnButtonClicked(QAbstractButton* button)
{
    // The button is recognised by its role, not its text, so the caller may use any wording or
    // language.
    if (button == m_ui->m_wgtButtons->button(QDialogButtonBox::Yes))
        emit button1Clicked();
    else if (button == m_ui->m_wgtButtons->button(QDialogButtonBox::No))
        emit button2Clicked();
    else if (button == m_ui->m_wgtButtons->button(QDialogButtonBox::Cancel))
        emit button3Clicked();
}

void CStatusCheckMessageBox::adjustBoxSize()
{
    // Both labels wrap their text, so their height depends on the width. Fixing the height needed
    // at the chosen width as a minimum must come first, because the size hint read below is built
    // from these minimums.
    for (QLabel* label : {m_ui->m_lblShortMsg, m_ui->m_lblLongMsg})
        label->setMinimumSize(kTextWidth, label->heightForWidth(kTextWidth));
    setFixedSize(minimumSizeHint());
}
