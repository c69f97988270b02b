#include "agent/app/kit/CUrlLabel.h"

#include <QMouseEvent>

CUrlLabel::CUrlLabel(QWidget* parent) : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

// The label's own press handling (text selection, link activation on press) is left out on
// purpose: a left press is the click, anything else belongs to the parent.
void CUrlLabel::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton) {
        pEvent->accept();
        emit clicked();
        return;
    }
    pEvent->ignore();
}
