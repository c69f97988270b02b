#pragma once
// One piece of content shown in a content area, from the moment it is set until it is replaced.

#include "platform/zlvgui/ZlvGuiResult.h"

#include <QObject>
#include <QPointer>
#include <QSize>

class CContentArea;
class CContentInfo;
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
    CContent(CContentInfo* info, QWidget* host, CContentArea* area);

    bool isLoading() const;
    void checkLoad();
    QSize preferredSize() const;
    void announceLoaded();
    void unload();

    QPointer<CContentInfo> m_info;
    QPointer<QWidget> m_view;
    QPointer<QObject> m_root;
    bool m_ownsView = false;
    ZlvGuiResult m_result = ZlvGuiResult::Ok;
};
