#pragma once
// One piece of content shown in a content area, from the moment it is set until it is replaced.

#include "platform/zlvgui/ZlvGuiResult.h"

#include <QObject>
#include <QPointer>
#include <QSize>

class CContentArea;
class CContentInfo;
class ContentScrollArea;
class CContentProvider;
class QWidget;

class CContent : public QObject {
    Q_OBJECT
public:
    ~CContent() override;

    // The QML root object, or the widget of widget content; null until loaded or when loading failed.
    QObject* rootObject() const;
    // The widget that shows the content inside the area.
    QWidget* view() const;
    // The widget the area places: the view, or the scroll area round it in an area that scrolls.
    QWidget* holder() const;
    // The scroll area round the view; null in an area that does not scroll.
    ContentScrollArea* scrollArea() const;
    CContentProvider* provider() const;
    // Ok, or ContentLoad when the QML could not be loaded (logged).
    ZlvGuiResult result() const;

signals:
    // The content is in place, after the animation that brought it in.
    void contentLoaded(QObject* root);
    // Emitted right after contentLoaded: the content it replaced is gone.
    void contentReady();
    // The content was replaced; its view is being deleted.
    void contentUnloaded();

private:
    friend class CContentArea;
    // `scrolls`: the view stands in a scroll area of its own (ContentScrollArea).
    CContent(CContentInfo* info, QWidget* host, CContentArea* area, bool scrolls);

    bool isLoading() const;
    void checkLoad();
    QSize preferredSize() const;
    void announceLoaded();
    void unload();

    QPointer<CContentInfo> m_info;
    QPointer<QWidget> m_view;
    QPointer<ContentScrollArea> m_scrollArea;
    QPointer<QWidget> m_host;
    QPointer<QObject> m_root;
    bool m_ownsView = false;
    ZlvGuiResult m_result = ZlvGuiResult::Ok;
};
