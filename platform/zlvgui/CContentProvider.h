#pragma once
// Base of the objects that decide what a content area shows and answer for it.

#include <QObject>
#include <QPointer>

class CContentProvider : public QObject {
    Q_OBJECT
public:
    CContentProvider(QObject* parent, QObject* contentModel);

    QObject* contentModel() const;

    // Asked when the window that shows this provider's content is about to close:
    // true lets it close, false keeps it open.
    virtual bool onCloseRequest();

private:
    QPointer<QObject> m_contentModel;
};
