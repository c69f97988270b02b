/*
 * An event filter on the application object catches parentless dialogs as they are shown. For each
 * one it looks up an owner window, makes the dialog's native window transient for the owner's, and
 * moves the dialog over the owner's middle. Without an owner, or before both native windows exist,
 * the dialog is left where it is.
 */
#include "platform/zlvgui/DialogPlacement.h"

#include "platform/zlvgui/CContentWindow.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace {

// Accepts null, as the lookups in ownerFor may find no window. The dialog itself is ruled out
// because it may already be the active modal widget.
bool canOwn(const QWidget* window, const QWidget* dialog)
{
    return window && window != dialog && window->isVisible() && !window->isMinimized() &&
           window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip;
}

// Over the middle of `owner`, kept on the owner's screen.
QPoint centredOn(const QWidget* dialog, const QWidget* owner)
{
    const QRect frame = owner->frameGeometry();
    QPoint topLeft = frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2);
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // For an area from 0 to 1919 and a dialog 400 wide, x stays within 0 to 1519. The qMax
        // keeps the bounds in order for a dialog larger than the area, which then starts at its
        // left edge.
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - dialog->width())));
        topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() - dialog->height())));
    }
    return topLeft;
}

class Placement : public QObject {
public:
    explicit Placement(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is mapped: the transient hint is set in time.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isWindow() && !dialog->parentWidget())
                place(dialog);
        }
        // The base filter returns false, so the dialog still handles its show event.
        return QObject::eventFilter(watched, event);
    }

private:
    static void place(QDialog* dialog)
    {
        QWidget* owner = DialogPlacement::ownerFor(dialog);
        if (!owner || !owner->windowHandle() || !dialog->windowHandle())
            return;
        dialog->windowHandle()->setTransientParent(owner->windowHandle());
        dialog->move(centredOn(dialog, owner));
    }
};

} // namespace

void DialogPlacement::install()
{
    // Becomes null when the application deletes its child, so a later application object gets a
    // filter of its own.
    static QPointer<Placement> installed;
    if (installed || !qApp)
        return;
    installed = new Placement(qApp);
    qApp->installEventFilter(installed);
}

QWidget* DialogPlacement::ownerFor(const QWidget* dialog)
{
    if (QWidget* modal = QApplication::activeModalWidget(); canOwn(modal, dialog))
        return modal;
    if (QWidget* active = QApplication::activeWindow(); canOwn(active, dialog))
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<CContentWindow*>(top) && canOwn(top, dialog))
            return top;
    }
    return nullptr;
}
