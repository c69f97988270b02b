#pragma once
// The one top-level window of a graphical run: a frame around one content area.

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
    explicit CContentWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    CContentWidget* contentWidget() const;

protected:
    // The provider of the shown content may refuse the close (CContentProvider::onCloseRequest).
    void closeEvent(QCloseEvent* event) override;
    // Tab goes along the window's one chain of widgets and declarative items (FocusChain).
    bool focusNextPrevChild(bool next) override;

private:
    CContentWidget* m_contentWidget;
};
