/*
 * Holds the content model through a guarded pointer and agrees to a close by default.
 */
#include "platform/zlvgui/CContentProvider.h"

CContentProvider::CContentProvider(QObject* parent, QObject* contentModel)
    : QObject(parent), m_contentModel(contentModel)
{
}

QObject* CContentProvider::contentModel() const
{
    return m_contentModel;
}

bool CContentProvider::onCloseRequest()
{
    return true;
}
