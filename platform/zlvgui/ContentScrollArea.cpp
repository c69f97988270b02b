#include "platform/zlvgui/ContentScrollArea.h"

#include "platform/zlvgui/CContentWindow.h"

#include <QApplication>
#include <QLayout>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

namespace {

// Room kept round a control scrolled into sight, for its focus ring.
const int kRevealMargin = 6;

// Adds what the visible items below `item` cover, in the coordinates of `root`. Not what an item
// that clips holds (a list, a text field's text): that scrolls or is cut off by its own design.
void cover(const QQuickItem* item, const QQuickItem* root, QRectF& covered)
{
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || child->property("zlvOutline").toBool())
            continue;
        if (child->width() > 0 && child->height() > 0)
            covered |= child->mapRectToItem(root, QRectF(0, 0, child->width(), child->height()));
        if (!child->clip() && !child->inherits("QQuickFlickable"))
            cover(child, root, covered);
    }
}

// The root's own minimum in one direction, where it declares one.
int declared(const QQuickItem* root, const char* name)
{
    const QVariant value = root ? root->property(name) : QVariant();
    return value.isValid() ? qMax(0, int(std::ceil(value.toReal()))) : 0;
}

QSize declaredMinimum(const QQuickItem* root)
{
    return QSize(declared(root, "minimumWidth"), declared(root, "minimumHeight"));
}

// The layout of the frame round a widget page: the page fills the frame, whose minimum is the
// page's own while `keeps` says so, and nothing otherwise. Its height for a width is the least
// the page's layout needs at that width, so that text it wraps is not cut off in a narrow area.
class PageFrameLayout : public QLayout {
public:
    PageFrameLayout(QWidget* page, QWidget* frame, const bool* keeps) : QLayout(frame), m_keeps(keeps)
    {
        setContentsMargins(0, 0, 0, 0);
        addWidget(page);
    }
    ~PageFrameLayout() override { delete m_item; }

    void addItem(QLayoutItem* item) override
    {
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override
    {
        QLayoutItem* item = index == 0 ? m_item : nullptr;
        if (item)
            m_item = nullptr;
        return item;
    }
    QSize sizeHint() const override { return m_item ? m_item->sizeHint() : QSize(); }
    QSize minimumSize() const override
    {
        if (!m_item || !*m_keeps)
            return QSize(0, 0);
        const QSize least = m_item->minimumSize();
        // The height comes with the width where the page wraps text.
        return m_item->hasHeightForWidth() ? QSize(least.width(), 0) : least;
    }
    QSize maximumSize() const override { return QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    bool hasHeightForWidth() const override { return *m_keeps && m_item && m_item->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        QWidget* page = m_item ? m_item->widget() : nullptr;
        if (!page)
            return 0;
        const int least = page->layout() ? page->layout()->minimumHeightForWidth(width) : page->heightForWidth(width);
        return qMax(least, page->minimumSize().height());
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (m_item)
            m_item->setGeometry(rect);
    }

private:
    const bool* m_keeps;
    QLayoutItem* m_item = nullptr;
};

} // namespace

ContentScrollArea::ContentScrollArea(QWidget* view, QWidget* host) : QScrollArea(host), m_view(view)
{
    setObjectName(QStringLiteral("zlvContentScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidgetResizable(true);
    if (!qobject_cast<QQuickWidget*>(view)) {
        m_pageFrame = new QWidget;
        m_pageFrame->setObjectName(QStringLiteral("zlvPageFrame"));
        new PageFrameLayout(view, m_pageFrame, &m_keepsMinimum);
        view->show();
    }
    // setWidget paints the widget's background; what lies below shows through a page as before.
    setWidget(m_pageFrame ? m_pageFrame.data() : view);
    widget()->setAutoFillBackground(false);

    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        QWidget* page = widget();
        if (now && page && page != now && page->isAncestorOf(now))
            reveal(now, now->rect());
    });
    if (QQuickWidget* quick = quickView()) {
        if (QQuickWindow* scene = quick->quickWindow()) {
            connect(scene, &QQuickWindow::activeFocusItemChanged, this, &ContentScrollArea::revealFocusItem);
            // After each frame the items have their places: the view grows to what they cover.
            connect(scene, &QQuickWindow::afterRendering, this, [this] {
                if (m_fitQueued)
                    return;
                m_fitQueued = true;
                QMetaObject::invokeMethod(this, [this] {
                    m_fitQueued = false;
                    fitQuickView();
                }, Qt::QueuedConnection);
            }, Qt::DirectConnection);
        }
    }
}

ContentScrollArea::~ContentScrollArea()
{
    // The widgets below go after this part of the object: what they report then is no concern.
    disconnect(m_focusWatch);
    if (QQuickWidget* quick = quickView(); quick && quick->quickWindow())
        disconnect(quick->quickWindow(), nullptr, this, nullptr);
}

QQuickWidget* ContentScrollArea::quickView() const
{
    return qobject_cast<QQuickWidget*>(m_view.data());
}

void ContentScrollArea::releaseView(QWidget* host)
{
    QWidget* view = m_view;
    if (!view)
        return;
    if (m_pageFrame) {
        delete m_pageFrame->layout();
    } else {
        takeWidget();
        view->removeEventFilter(this);
    }
    view->hide();
    view->setParent(host);
    m_view = nullptr;
}

void ContentScrollArea::reveal(QWidget* widget, const QRect& rect)
{
    QWidget* page = this->widget();
    if (!page || !widget || (widget != page && !page->isAncestorOf(widget)))
        return;

    const QRect wanted = QRect(widget->mapTo(page, rect.topLeft()), rect.size())
                             .adjusted(-kRevealMargin, -kRevealMargin, kRevealMargin, kRevealMargin);
    const QSize room = viewport()->size();
    // Along each direction the whole of it, or its start when it is longer than the area.
    auto along = [](int start, int length, int roomLength, int* centre, int* margin) {
        // Rounded up, so that an odd length shows whole.
        *margin = (qMin(length, roomLength) + 1) / 2;
        *centre = start + *margin;
    };
    int x = 0, y = 0, xMargin = 0, yMargin = 0;
    along(wanted.left(), wanted.width(), room.width(), &x, &xMargin);
    along(wanted.top(), wanted.height(), room.height(), &y, &yMargin);
    ensureVisible(x, y, xMargin, yMargin);
}

void ContentScrollArea::revealFocusItem()
{
    QQuickWidget* quick = quickView();
    QQuickItem* item = quick && quick->quickWindow() ? quick->quickWindow()->activeFocusItem() : nullptr;
    if (!item || item == quick->quickWindow()->contentItem() || item == quick->rootObject())
        return;
    reveal(quick, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect());
}

void ContentScrollArea::fitQuickView()
{
    QQuickWidget* quick = quickView();
    QQuickItem* root = quick ? quick->rootObject() : nullptr;
    if (!root || !m_keepsMinimum)
        return;
    QRectF covered;
    cover(root, root, covered);
    const QSize size = quick->size();
    QSize needed = size;
    if (!covered.isEmpty()) {
        // What sticks out on either side, the page grows by: an item centred or laid out from the
        // far side then moves into it.
        const qreal wider = qMax<qreal>(0, -covered.left()) + qMax<qreal>(0, covered.right() - size.width());
        const qreal taller = qMax<qreal>(0, -covered.top()) + qMax<qreal>(0, covered.bottom() - size.height());
        needed += QSize(int(std::ceil(wider)), int(std::ceil(taller)));
    }
    needed = needed.expandedTo(declaredMinimum(root));
    // Only ever larger while the area keeps its size: a page that shrank back would stick out again.
    if (needed.width() > size.width() || needed.height() > size.height())
        quick->setMinimumSize(needed.expandedTo(quick->minimumSize()));
}

void ContentScrollArea::resizeEvent(QResizeEvent* event)
{
    // Another size of the area (not of its view, whose scroll bars come and go as the page grows):
    // the page is measured anew. In a window as large as its content asks for, it takes the area.
    if (size() != m_measuredFor) {
        m_measuredFor = size();
        const auto* window = qobject_cast<const CContentWindow*>(this->window());
        m_keepsMinimum = window && !window->showsContentWhole();
        if (QQuickWidget* quick = quickView())
            quick->setMinimumSize(m_keepsMinimum ? declaredMinimum(quick->rootObject()) : QSize(0, 0));
        if (m_pageFrame && m_pageFrame->layout())
            m_pageFrame->layout()->invalidate();
    }
    QScrollArea::resizeEvent(event);
}
