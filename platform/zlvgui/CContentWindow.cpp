#include "platform/zlvgui/CContentWindow.h"

#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/FocusChain.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace {

// Size of an empty window, before any content asked for one.
const QSize kEmptyWindowSize(640, 480);

} // namespace

CContentWidget::CContentWidget(QWidget* parent)
    : QWidget(parent), m_area(new CContentArea(this, this)), m_preferredSize(kEmptyWindowSize)
{
}

CContentArea* CContentWidget::contentArea() const
{
    return m_area;
}

void CContentWidget::setPreferredSize(const QSize& size)
{
    if (size == m_preferredSize)
        return;
    m_preferredSize = size;
    updateGeometry();
    if (QWidget* top = window(); top != this && !top->isVisible())
        top->adjustSize();
}

QSize CContentWidget::sizeHint() const
{
    return m_preferredSize;
}

CContentWindow::CContentWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window), m_contentWidget(new CContentWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_contentWidget);
}

CContentWidget* CContentWindow::contentWidget() const
{
    return m_contentWidget;
}

void CContentWindow::closeEvent(QCloseEvent* event)
{
    CContent* content = m_contentWidget->contentArea()->currentContent();
    CContentProvider* provider = content ? content->provider() : nullptr;
    if (provider && !provider->onCloseRequest()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool CContentWindow::focusNextPrevChild(bool next)
{
    return FocusChain::move(this, next) || QWidget::focusNextPrevChild(next);
}
