/*
 * Builds the message box and turns button presses into dialog results. The constructor makes all
 * parts up front, with the description and the buttons hidden; the setters fill them and show
 * those whose text is not empty. Button ids run from 1 to 3 throughout, while the array behind
 * them runs from 0 to 2.
 */
#include "platform/zlvgui/CMessageBox.h"

#include "platform/zlvgui/FontUtils.h"
#include "platform/zlvgui/ZlvGuiResult.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const int kIconSize = 64;
const int kTextWidth = 360;

QLabel* textLabel(const QString& name, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    // A fixed width makes long texts wrap and grow in height instead of widening the box.
    label->setFixedWidth(kTextWidth);
    // Qt decides from the text whether it is rich text, so markup in a message is rendered; links
    // in it open outside the program.
    label->setTextFormat(Qt::AutoText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

} // namespace

CMessageBox::CMessageBox(QWidget* parent, Qt::WindowFlags flags, int customFlags)
    : CBaseDialog(parent, flags, customFlags)
{
    setObjectName(QStringLiteral("CMessageBox"));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("m_icon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    m_message = textLabel(QStringLiteral("m_message"), FontUtils::getNormalFont(true), this);
    m_description = textLabel(QStringLiteral("m_description"), FontUtils::getNormalFont(false), this);
    // Stays hidden until setDescription gets a text, so an unused description takes no room in the
    // layout.
    m_description->hide();

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_message);
    texts->addWidget(m_description);
    texts->addStretch(1);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    // Button 1 stands on the right, button 3 apart on the left.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new QPushButton(this);
        m_buttons[i]->setObjectName(QStringLiteral("m_button%1").arg(i + 1));
        // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
        // would then become the default in place of the one chosen in setDefaultButton.
        m_buttons[i]->setAutoDefault(false);
        m_buttons[i]->hide();
        // A constant per turn, captured by value: each button keeps its own result, where the loop
        // variable would be gone by the time of the click.
        const int result = MBR_BUTTON1 + i;
        connect(m_buttons[i], &QPushButton::clicked, this, [this, result] { done(result); });
    }
    // The stretch after button 3 pushes the other two to the right edge; hidden buttons leave no
    // gap.
    buttons->addWidget(m_buttons[2]);
    buttons->addStretch(1);
    buttons->addWidget(m_buttons[1]);
    buttons->addWidget(m_buttons[0]);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(20);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

void CMessageBox::setTitle(const QString& title)
{
    setWindowTitle(title);
}

void CMessageBox::setIcon(const QPixmap& icon)
{
    m_icon->setPixmap(icon);
}

void CMessageBox::setMessage(const QString& message)
{
    m_message->setText(message);
}

void CMessageBox::setDescription(const QString& description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
}

void CMessageBox::setButton1(const QString& text)
{
    setButtonText(1, text);
}

void CMessageBox::setButton2(const QString& text)
{
    setButtonText(2, text);
}

void CMessageBox::setButton3(const QString& text)
{
    setButtonText(3, text);
}

// The id must be 1 to 3, as it is not checked here; the three public setters pass constants.
void CMessageBox::setButtonText(int id, const QString& text)
{
    QPushButton* b = m_buttons[id - 1];
    b->setText(text);
    b->setVisible(!text.isEmpty());
}

void CMessageBox::setDefaultButton(int id)
{
    // An id such as 5 becomes 0, which matches no button below, so the default is taken from all
    // three.
    m_defaultButton = (id >= 1 && id <= 3) ? id : 0;
    for (int i = 0; i < 3; ++i)
        m_buttons[i]->setDefault(i + 1 == m_defaultButton);
    if (m_defaultButton)
        m_buttons[m_defaultButton - 1]->setFocus();
}

int CMessageBox::defaultButton() const
{
    return m_defaultButton;
}

QPushButton* CMessageBox::button(int id) const
{
    return (id >= 1 && id <= 3) ? m_buttons[id - 1] : nullptr;
}
