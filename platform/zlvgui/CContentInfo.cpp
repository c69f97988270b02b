/*
 * Describes content before it is built: a QML URL or a widget, together with a provider and named
 * properties. CContent finds out which kind it has by qobject_cast and reads the values while it
 * is constructed.
 */
#include "platform/zlvgui/CContentInfo.h"

#include "platform/zlvgui/CContentProvider.h"

#include <QWidget>

CContentInfo::CContentInfo(CContentProvider* provider, const QVariantMap& properties, QObject* parent)
    : QObject(parent), m_provider(provider), m_properties(properties)
{
}

CContentProvider* CContentInfo::provider() const
{
    return m_provider;
}

QVariantMap CContentInfo::properties() const
{
    // The keys become context property names for QML content and Qt property names on a widget.
    return m_properties;
}

CQmlContentInfo::CQmlContentInfo(const QUrl& url, CContentProvider* provider, const QVariantMap& properties,
                                 QObject* parent)
    : CContentInfo(provider, properties, parent), m_url(url)
{
}

QUrl CQmlContentInfo::url() const
{
    return m_url;
}

CWidgetContentInfo::CWidgetContentInfo(QWidget* widget, CContentProvider* provider, const QVariantMap& properties,
                                       QObject* parent)
    : CContentInfo(provider, properties, parent), m_widget(widget)
{
}

QWidget* CWidgetContentInfo::widget() const
{
    // CContent hides this widget and moves it into the area's host; a null widget gives the result
    // ContentLoad.
    return m_widget;
}
