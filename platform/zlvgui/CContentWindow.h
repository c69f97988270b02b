#pragma once
// The one top-level window of a graphical run: a frame around one content area.
//
// A window whose resizing is off (WidgetUtils::setWindowResizeEnabled) takes the size its first
// content asks for, but never more than the room its screen has: the screen less its panels and
// the window's own frame, which the window manager tells only once the window is shown. On a
// smaller screen it is as large as that room and its pages scroll (CContentArea); the user may make
// it smaller still, down to kMinimumWidth x kMinimumHeight, but never larger than its content asks for.

#include <QSize>
#include <QWidget>

class CContentArea;

// The widget inside the window that holds the content area; its size hint is the size the
// window's first content asks for.
class CContentWidget : public QWidget {
    Q_OBJECT
public:
    explicit CContentWidget(QWidget* parent = nullptr);

    CContentArea* contentArea() const;

    void setPreferredSize(const QSize& size);
    QSize sizeHint() const override;

private:
    CContentArea* m_area;
    QSize m_preferredSize;
};

class CContentWindow : public QWidget {
    Q_OBJECT
public:
    // The smallest a window without resizing may become: its footer's buttons still side by side.
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;

    explicit CContentWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    CContentWidget* contentWidget() const;

    // Off: the size follows the content within the room of the screen (above). On: the user sizes
    // the window freely.
    void setResizeEnabled(bool enabled);
    bool isResizeEnabled() const { return m_resizeEnabled; }
    // What the window may cover: its screen's available geometry (the screen less its panels).
    QRect availableArea() const;
    // The window is as large as its content asks for: pages show as they were drawn.
    bool showsContentWhole() const;

protected:
    // The provider of the shown content may refuse the close (CContentProvider::onCloseRequest).
    void closeEvent(QCloseEvent* event) override;
    // Tab goes along the window's one chain of widgets and declarative items (FocusChain).
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CContentWidget;
    // The content asks for another size: the window takes it, within the room it has.
    void fitToContent();
    // The bounds of a window without resizing: at most the content's size and the room, at least
    // the minimum (or the room, when even that is smaller). False while there is no screen or size.
    bool applySizeLimits();
    // Moves the window so that its frame lies on the available area.
    void keepOnScreen();
    // Once the window manager's frame is known or changed: the limits and the place anew.
    void checkFrame();
    void watchScreen();

    // Before the content widget: its making sends the window events.
    bool m_resizeEnabled = true;
    // The size of the frame the window manager put round the window, as last seen.
    QSize m_decoration;
    CContentWidget* m_contentWidget;
    QMetaObject::Connection m_screenWatch;
    QMetaObject::Connection m_screenAreaWatch;
};
