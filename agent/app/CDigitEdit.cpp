/*
 * Paints one passcode box from two stored values: the setters record the digit or the active flag
 * and ask for a repaint, and paintEvent draws the picture first and the digit over it.
 */
#include "agent/app/CDigitEdit.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace {
constexpr int kBoxWidth = 36;
constexpr int kBoxHeight = 52;
constexpr int kDigitPixelSize = 36;
} // namespace

CDigitEdit::CDigitEdit(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kBoxWidth, kBoxHeight);
}

void CDigitEdit::setDigit(QChar digit)
{
    m_digit = digit;
    // update() only schedules a paint, so several changes in one go can share it.
    update();
}

void CDigitEdit::clear()
{
    // A null QChar marks an empty box, for which paintEvent stops after the picture.
    setDigit(QChar());
}

void CDigitEdit::setActive(bool active)
{
    m_active = active;
    update();
}

void CDigitEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, QPixmap(m_active ? QStringLiteral(":/Pixmaps/passcode_textbox_focused.png")
                                              : QStringLiteral(":/Pixmaps/passcode_textbox.png")));
    if (m_digit.isNull())
        return;
    QFont font(QStringLiteral("Segoe UI Light"));
    font.setPixelSize(kDigitPixelSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, QString(m_digit));
}
