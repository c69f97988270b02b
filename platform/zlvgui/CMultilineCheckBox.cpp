/*
 * Pairs a bare QCheckBox with a word-wrapping QLabel in one row. The children hold the state: text
 * goes to the label and check state to the box, whose signals are passed on as this widget's own.
 * An event filter on the label turns a left click on the text into a click of the box, so both
 * paths raise the same signals.
 */
#include "platform/zlvgui/CMultilineCheckBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {

const int kDefaultIndent = 4;

} // namespace

CMultilineCheckBox::CMultilineCheckBox(QWidget* parent) : CMultilineCheckBox(QString(), parent)
{
}

CMultilineCheckBox::CMultilineCheckBox(const QString& text, QWidget* parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_box(new QCheckBox(this)), m_label(new QLabel(text, this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kDefaultIndent);
    // Aligned to the top, the box stays beside the first line when the text wraps.
    m_layout->addWidget(m_box, 0, Qt::AlignTop);
    m_layout->addWidget(m_label, 1);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->installEventFilter(this);
    setFocusProxy(m_box);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    connect(m_box, &QCheckBox::toggled, this, &CMultilineCheckBox::toggled);
    connect(m_box, &QCheckBox::stateChanged, this, &CMultilineCheckBox::stateChanged);
    connect(m_box, &QCheckBox::clicked, this, &CMultilineCheckBox::clicked);
}

QString CMultilineCheckBox::text() const
{
    return m_label->text();
}

void CMultilineCheckBox::setText(const QString& text)
{
    m_label->setText(text);
}

bool CMultilineCheckBox::isChecked() const
{
    return m_box->isChecked();
}

void CMultilineCheckBox::setChecked(bool checked)
{
    m_box->setChecked(checked);
}

Qt::CheckState CMultilineCheckBox::checkState() const
{
    return m_box->checkState();
}

void CMultilineCheckBox::setCheckState(Qt::CheckState state)
{
    m_box->setCheckState(state);
}

int CMultilineCheckBox::labelIndent() const
{
    return m_layout->spacing();
}

void CMultilineCheckBox::setLabelIndent(int pixels)
{
    // A negative spacing would tell the layout to use the style's default, so -3 becomes 0.
    m_layout->setSpacing(qMax(0, pixels));
}

QCheckBox* CMultilineCheckBox::checkBox() const
{
    return m_box;
}

QLabel* CMultilineCheckBox::label() const
{
    return m_label;
}

// A release over the text after a press on it is a click on the box.
bool CMultilineCheckBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label && isEnabled()) {
        // A double click arrives in place of a second press, so it is consumed in the same way.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The label that took the press also gets the release after the mouse has moved off
            // it; letting go outside cancels the click.
            if (mouse->button() == Qt::LeftButton && m_label->rect().contains(mouse->pos())) {
                m_box->setFocus(Qt::MouseFocusReason);
                // click() raises clicked as well as toggled, which setChecked() would not.
                m_box->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
