/*
 * Keeps a top-level window in step with the size its content asks for and the room on its screen.
 * A new preferred size reaches the window through CContentWidget::setPreferredSize; fitToContent
 * then derives the limits, resizes, and moves the frame back onto the screen. While resizing is
 * off, show, move, resize, activation and expose events lead to checkFrame, which acts only when
 * the window manager's frame has changed. Closing asks the shown content's provider first.
 */
#include "platform/zlvgui/CContentWindow.h"

#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentProvider.h"
#include "platform/zlvgui/FocusChain.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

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

// A window without resizing is refitted at once. With resizing on, the top-level window is
// adjusted only while hidden, so a size the user gave a visible window is kept.
void CContentWidget::setPreferredSize(const QSize& size)
{
    if (size == m_preferredSize)
        return;
    m_preferredSize = size;
    updateGeometry();
    if (auto* window = qobject_cast<CContentWindow*>(this->window()); window && !window->isResizeEnabled())
        window->fitToContent();
    else if (QWidget* top = this->window(); top != this && !top->isVisible())
        top->adjustSize();
}

QSize CContentWidget::sizeHint() const
{
    return m_preferredSize;
}

CContentWindow::CContentWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window), m_contentWidget(new CContentWidget(this))
{
    // Without margins the content widget fills the window's inner area, so fitToContent can use
    // the content's size hint as the window's own size.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_contentWidget);
}

CContentWidget* CContentWindow::contentWidget() const
{
    return m_contentWidget;
}

void CContentWindow::setResizeEnabled(bool enabled)
{
    // Set before fitToContent, because the events that its resizing sends are handled according to
    // this flag.
    m_resizeEnabled = enabled;
    if (enabled) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    fitToContent();
}

QRect CContentWindow::availableArea() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool CContentWindow::showsContentWhole() const
{
    const QSize preferred = m_contentWidget->sizeHint();
    return m_contentWidget->width() >= preferred.width() && m_contentWidget->height() >= preferred.height();
}

bool CContentWindow::applySizeLimits()
{
    const QRect area = availableArea();
    const QSize preferred = m_contentWidget->sizeHint();
    if (area.isEmpty() || !preferred.isValid())
        return false;
    // The frame is known once the window manager has put its decoration round the window.
    const QSize decoration = frameGeometry().size() - geometry().size();
    // With content of 800x600, an area of 1024x560 and a frame adding 2x30, this gives 800x530.
    // The lower bound of 1x1 keeps the maximum usable when the frame takes up the whole area.
    const QSize most = preferred.boundedTo(area.size() - decoration).expandedTo(QSize(1, 1));
    // The minimum is cut to the maximum on each axis, so the two limits never contradict each
    // other on a small screen or with small content.
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).boundedTo(most));
    setMaximumSize(most);
    return true;
}

void CContentWindow::fitToContent()
{
    if (!applySizeLimits())
        return;
    // The maximum just set is the content's size cut to the room, hence the size wanted.
    resize(maximumSize());
    if (isVisible())
        keepOnScreen();
}

void CContentWindow::keepOnScreen()
{
    const QRect area = availableArea();
    const QRect frame = frameGeometry();
    if (area.isEmpty())
        return;
    QPoint topLeft = frame.topLeft();
    // QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 999, a frame 600
    // wide at x 700 moves to 400; one 1200 wide gets 0, since the outer qMax lets the left edge
    // win. The next line does the same for the top.
    topLeft.setX(qMax(area.left(), qMin(topLeft.x(), area.right() + 1 - frame.width())));
    topLeft.setY(qMax(area.top(), qMin(topLeft.y(), area.bottom() + 1 - frame.height())));
    if (topLeft != frame.topLeft())
        move(topLeft);
}

void CContentWindow::watchScreen()
{
    // The native handle exists only once the window is created, so this runs from the show event.
    // A live m_screenWatch stops a second show from adding another filter and connection.
    QWindow* handle = windowHandle();
    if (!handle || m_screenWatch)
        return;
    // The frame is there once the window manager shows the window: it is exposed then.
    handle->installEventFilter(this);
    auto follow = [this](QScreen* screen) {
        // Drops the former screen's connection, so that changes to its panels no longer resize a
        // window that has left it.
        disconnect(m_screenAreaWatch);
        if (screen)
            m_screenAreaWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] {
                if (!m_resizeEnabled)
                    fitToContent();
            });
        if (!m_resizeEnabled)
            fitToContent();
    };
    m_screenWatch = connect(handle, &QWindow::screenChanged, this, follow);
    follow(handle->screen());
}

void CContentWindow::checkFrame()
{
    // The frame's size comes with the window manager's answer; only then is it known whether the
    // window lies on the screen. A window the user moves stays where it is put.
    const QSize decoration = frameGeometry().size() - geometry().size();
    if (decoration == m_decoration)
        return;
    // Stored before the limits and the move, since both may send events that lead back here; the
    // comparison above then ends the recursion.
    m_decoration = decoration;
    applySizeLimits();
    keepOnScreen();
}

bool CContentWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && !m_resizeEnabled && isVisible())
        checkFrame();
    return QWidget::eventFilter(watched, event);
}

bool CContentWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (m_resizeEnabled)
        return handled;
    switch (event->type()) {
    case QEvent::Show:
        // A spontaneous show comes from the window system, such as a restore, and leaves the size
        // alone.
        if (event->spontaneous())
            break;
        // Before the window is mapped: it shows at its size at once.
        fitToContent();
        watchScreen();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        if (isVisible())
            checkFrame();
        break;
    default:
        break;
    }
    return handled;
}

void CContentWindow::closeEvent(QCloseEvent* event)
{
    // An area without content, or content without a provider, closes unasked.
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
