/*
 * Filters the application's events and, in content windows, rings the control that the keyboard
 * focused and lets Return or Enter click a focused push button. Focus events choose the ring's
 * target, move, size and visibility events of that target keep the ring on it, and a mouse press
 * clears the window's keyboard state in FocusChain and hides the ring. That FocusChain state
 * decides both whether a ring appears on a focus change and whether a button takes Return.
 * install() needs the application object, because the filter is its child.
 */
#include "platform/zlvgui/KeyboardNavigation.h"

#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/FocusChain.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QQuickWidget>
#include <QToolButton>

namespace {

// The ring's colour, the same as the declarative controls' (FocusFrame.qml): light on the dark
// themes, still dark enough on a light page.
const QColor kRingColor(0x3d, 0x9c, 0xe8);
const int kRingWidth = 2;
const int kRingMargin = 3;

bool inContentWindow(const QWidget* widget)
{
    return widget && qobject_cast<const CContentWindow*>(widget->window());
}

bool isPressKey(const QKeyEvent* key)
{
    // Enter on the keypad carries KeypadModifier, so that one is masked out. With another modifier
    // held, as in Ctrl+Return, the result is false and the key goes its usual way.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier));
}

// A push button of a content window that has the keyboard focus, shows it, and can be pressed.
// While the focus does not show, Return stays the window's (the wizard's default button).
QAbstractButton* focusedButton(QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    // Check boxes and radio buttons are QAbstractButtons too; they give null here, so Return on
    // them is left alone.
    if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
        return nullptr;
    if (!inContentWindow(button) || !button->hasFocus() || !button->isEnabled() ||
        !FocusChain::isKeyboardNavigated(button))
        return nullptr;
    return button;
}

// A frame drawn over the focused control's edges; it takes no mouse and no focus.
class FocusRing : public QWidget {
public:
    FocusRing()
    {
        // The ring lies on top of the control, so clicks have to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("zlvFocusRing"));
    }

    QWidget* target() const { return m_target; }

    void follow(QWidget* target)
    {
        // The target is stored even when it is hidden, so its later Show event can bring the ring
        // back.
        m_target = target;
        QWidget* parent = target ? target->parentWidget() : nullptr;
        if (!parent || !target->isVisible()) {
            hide();
            return;
        }
        // The ring is a sibling of its target, which puts both geometries in the same coordinates.
        // setParent() hides a widget, so the show() below is needed after it.
        if (parentWidget() != parent)
            setParent(parent);
        // A target at (10, 10) of 80 x 24 pixels gets a ring at (7, 7) of 86 x 30.
        setGeometry(target->geometry().adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin));
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(kRingColor, kRingWidth);
        painter.setPen(pen);
        // A pen is centred on its path, so without this inset of 1 half of the line would fall
        // outside the widget and be clipped.
        const qreal inset = kRingWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
    }

private:
    QPointer<QWidget> m_target;
};

class Navigation : public QObject {
public:
    explicit Navigation(QObject* parent) : QObject(parent) {}
    // The ring belongs to the parent of the control it last followed, which may delete it first;
    // the QPointer is then null and the delete does nothing.
    ~Navigation() override { delete m_ring.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepting the override tells Qt to deliver the key as an ordinary KeyPress instead
            // of triggering the window's shortcut; the next case then handles it.
            if (isPressKey(static_cast<QKeyEvent*>(event)) && focusedButton(watched)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (isPressKey(static_cast<QKeyEvent*>(event))) {
                if (QAbstractButton* button = focusedButton(watched)) {
                    // The button is drawn pressed and the click follows shortly after, when this
                    // filter has already returned.
                    button->animateClick();
                    return true;
                }
            }
            break;
        case QEvent::FocusIn:
            onFocusIn(watched, static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::FocusOut:
            if (m_ring && watched == m_ring->target())
                m_ring->follow(nullptr);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // Following the same target again recomputes place and visibility. The ring's own move
            // and resize events pass here too, but it is not its own target, so nothing recurses.
            if (m_ring && watched == m_ring->target())
                m_ring->follow(m_ring->target());
            break;
        case QEvent::MouseButtonPress:
            if (auto* widget = qobject_cast<QWidget*>(watched); inContentWindow(widget)) {
                FocusChain::setKeyboardNavigated(widget, false);
                if (m_ring)
                    m_ring->follow(nullptr);
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void onFocusIn(QObject* watched, Qt::FocusReason reason)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget == m_ring || !inContentWindow(widget))
            return;
        // Focus that comes for another reason, such as the window being activated again, still
        // counts if the keyboard was already in use there.
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                FocusChain::isKeyboardNavigated(widget);
        // A declarative view draws its items' focus itself.
        const bool shows = byKeyboard && !qobject_cast<QQuickWidget*>(widget) && (widget->focusPolicy() & Qt::TabFocus);
        if (!m_ring)
            m_ring = new FocusRing;
        m_ring->follow(shows ? widget : nullptr);
    }

    QPointer<FocusRing> m_ring;
};

} // namespace

void KeyboardNavigation::install()
{
    // The pointer clears itself when the application deletes the filter, so a later application
    // object in the same process can install a new one.
    static QPointer<Navigation> installed;
    if (installed || !qApp)
        return;
    installed = new Navigation(qApp);
    qApp->installEventFilter(installed);
}
