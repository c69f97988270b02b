#include "agent/app/CPasscodeEdit.h"

#include "agent/app/CDigitEdit.h"

#include <QHBoxLayout>

namespace {
constexpr int kBoxSpacing = 8;
// Qt::Key_Backspace (0x01000003) cut to 16 bits, as the owner hands keys on.
constexpr quint16 kBackspaceKey = 3;
} // namespace

CPasscodeEdit::CPasscodeEdit(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kBoxSpacing);
    for (int i = 0; i < kDigits; ++i) {
        auto* box = new CDigitEdit(this);
        m_layout->addWidget(box);
        m_boxes.append(box);
    }
    setFixedSize(sizeHint());
    // A stop of the keyboard's tab chain, so that the user sees where the digits go; the keys
    // themselves reach the owner, which feeds them in (handleKey).
    setFocusPolicy(Qt::StrongFocus);
    reset();
}

void CPasscodeEdit::handleKey(quint16 key)
{
    if (m_inputLocked)
        return;
    if (key >= '0' && key <= '9')
        addDigit(QChar(key));
    else if (key == kBackspaceKey)
        handleBackspace();
}

QString CPasscodeEdit::passcode() const
{
    QString text;
    for (const CDigitEdit* box : m_boxes) {
        if (!box->digit().isNull())
            text.append(box->digit());
    }
    return text;
}

void CPasscodeEdit::addDigit(QChar digit)
{
    if (m_index == kDigits)
        return;
    m_boxes[m_index]->setDigit(digit);
    m_boxes[m_index]->setActive(false);
    emit passcodeChanged();
    ++m_index;
    if (m_index == kDigits)
        emit entered(passcode());
    else
        m_boxes[m_index]->setActive(true);
}

void CPasscodeEdit::handleBackspace()
{
    if (m_index == 0)
        return;
    if (m_index < kDigits)
        m_boxes[m_index]->setActive(false);
    --m_index;
    m_boxes[m_index]->clear();
    m_boxes[m_index]->setActive(true);
}

void CPasscodeEdit::reset()
{
    for (CDigitEdit* box : m_boxes) {
        box->clear();
        box->setActive(false);
    }
    m_index = 0;
    m_boxes.first()->setActive(true);
}
