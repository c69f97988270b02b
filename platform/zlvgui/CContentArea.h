#pragma once
// A place that shows one content at a time and animates the change to the next.
//
// An area covers either a whole widget (the content window's) or a declarative item. Widgets
// cannot live inside a QtQuick 2 item, so an area over an item is a child widget of the item's
// view, stacked over the item and following its scene rectangle. An area over an item (a window's
// page area) scrolls a content larger than itself (ContentScrollArea).

#include "platform/zlvgui/GuiTypes.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class CContent;
class CContentInfo;
class QAbstractAnimation;
class QLabel;
class QQuickItem;
class QWidget;

class CContentArea : public QObject {
    Q_OBJECT
public:
    explicit CContentArea(QWidget* host, QObject* parent = nullptr);
    CContentArea(QQuickItem* item, QWidget* window, QObject* parent = nullptr);
    ~CContentArea() override;

    // Shows the content that `info` describes (the area adopts an info without parent). The
    // returned object announces contentLoaded once the content is in place, never before this
    // call has returned, and contentUnloaded when later content replaces it. Null when the area
    // has nothing to stand on any more.
    CContent* setContent(CContentInfo* info, GUI::ContentAnimationType animation);

    CContent* currentContent() const;
    // The item the area stands over; null for an area over a widget.
    QQuickItem* contentAreaItem() const;
    // The top-level window the area belongs to.
    QWidget* window() const;
    // The widget the contents are children of.
    QWidget* hostWidget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followItem();
    void hookItemChain();
    void startIncoming();
    void finishTransition();
    void layoutViews();

    QPointer<QQuickItem> m_item;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_host;
    QList<QMetaObject::Connection> m_itemConnections;

    QPointer<CContent> m_current;
    QPointer<CContent> m_incoming;
    GUI::ContentAnimationType m_animation = GUI::NoAnimation;
    QPointer<QAbstractAnimation> m_transition;
    QPointer<QLabel> m_outgoingShot;
};
