/*
 * Paints a wheel of fading spokes with an optional text beside it. toggleAnimation() runs a timer;
 * each tick moves m_step on by one and asks for a repaint, and paintEvent() works out the picture
 * from m_step and the current settings. Setters that change the space needed also call
 * updateGeometry(), so that layouts ask for sizeHint() again.
 */
#include "platform/zlvgui/CProgressIndicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimerEvent>

namespace {

const int kSpokes = 12;
// Twelve steps of 80 ms make one turn in 960 ms.
const int kStepMs = 80;
const int kTextGap = 8;

} // namespace

CProgressIndicator::CProgressIndicator(QWidget* parent, IndicatorType type) : QWidget(parent), m_type(type)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

CProgressIndicator::IndicatorType CProgressIndicator::indicatorType() const
{
    return m_type;
}

void CProgressIndicator::setIndicatorType(IndicatorType type)
{
    m_type = type;
    update();
}

int CProgressIndicator::indicatorSize() const
{
    return m_size;
}

void CProgressIndicator::setIndicatorSize(int size)
{
    // Sizes below 4 are raised to 4, so zero or a negative number still leaves a wheel to draw.
    m_size = qMax(4, size);
    updateGeometry();
    update();
}

bool CProgressIndicator::isAnimationCentered() const
{
    return m_centered;
}

void CProgressIndicator::setAnimationCentered(bool centered)
{
    m_centered = centered;
    update();
}

QString CProgressIndicator::text() const
{
    return m_text;
}

void CProgressIndicator::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

bool CProgressIndicator::isElidingEnabled() const
{
    return m_eliding;
}

void CProgressIndicator::setElidingEnabled(bool enabled)
{
    m_eliding = enabled;
    update();
}

void CProgressIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    // Matches the first anchor whose href stands in double quotes, in upper or lower case; group 1
    // is the address.
    static const QRegularExpression kLink(QStringLiteral("<a\\s[^>]*href\\s*=\\s*\"([^\"]*)\""),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch link = kLink.match(m_text);
    if (event->button() == Qt::LeftButton && link.hasMatch())
        emit linkActivated(link.captured(1));
    QWidget::mouseReleaseEvent(event);
}

void CProgressIndicator::toggleAnimation(bool on)
{
    if (on && !m_timer.isActive())
        m_timer.start(kStepMs, this);
    else if (!on && m_timer.isActive()) {
        m_timer.stop();
        // Step 0 puts the opaque spoke back at the top.
        m_step = 0;
        update();
    }
}

bool CProgressIndicator::isAnimating() const
{
    return m_timer.isActive();
}

QSize CProgressIndicator::sizeHint() const
{
    // The hint counts the whole text, not elided: size 16 and a text 100 wide give 16 + 8 + 100 =
    // 124.
    QSize hint(m_size, m_size);
    if (!m_text.isEmpty()) {
        const QFontMetrics metrics(font());
        hint.rwidth() += kTextGap + metrics.horizontalAdvance(m_text);
        hint.setHeight(qMax(hint.height(), metrics.height()));
    }
    return hint;
}

void CProgressIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % kSpokes;
    update();
}

void CProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    int textWidth = 0;
    if (!m_text.isEmpty())
        textWidth = kTextGap + fontMetrics().horizontalAdvance(m_text);
    // Spinner, gap and text are centered as one block: width 200, size 16 and a text 76 wide give
    // textWidth 84 and left (200 - 16 - 84) / 2 = 50.
    const int left = m_centered ? (width() - m_size - textWidth) / 2 : 0;
    const QPointF center(left + m_size / 2.0, height() / 2.0);

    const QColor base = m_type == IT_MAC_WHITE ? QColor(255, 255, 255) : QColor(60, 60, 60);
    const qreal outer = m_size / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen;
    pen.setWidthF(qMax(1.5, m_size / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    // The newest spoke is opaque; the older ones fade, so the wheel seems to turn.
    for (int i = 0; i < kSpokes; ++i) {
        // Adding kSpokes keeps the remainder from going negative: at step 3, spoke 3 has age 0 and
        // spoke 4 has age 11, so alpha runs from 1.0 down to 0.2.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor color = base;
        color.setAlphaF(1.0 - 0.8 * age / (kSpokes - 1));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.translate(center);
        painter.rotate(360.0 * i / kSpokes);
        // The round cap reaches half a pen width past the end point, so the line stops short by
        // that much: at size 16 the pen is 1.6 wide and the line runs from 3.6 to 7.2.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.restore();
    }
    if (!m_text.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect textRect(left + m_size + kTextGap, 0, width() - left - m_size - kTextGap, height());
        const QString shown = m_eliding ? fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()) : m_text;
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}
