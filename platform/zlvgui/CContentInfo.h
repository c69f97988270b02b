#pragma once
// What a content area is asked to show: a declarative page or a widget, the provider that
// answers for it, and the properties handed to it.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

class CContentProvider;
class QWidget;

class CContentInfo : public QObject {
    Q_OBJECT
public:
    CContentProvider* provider() const;
    QVariantMap properties() const;

protected:
    CContentInfo(CContentProvider* provider, const QVariantMap& properties, QObject* parent);

private:
    QPointer<CContentProvider> m_provider;
    QVariantMap m_properties;
};

// A QML page; the properties become context properties of its root context.
class CQmlContentInfo : public CContentInfo {
    Q_OBJECT
public:
    CQmlContentInfo(const QUrl& url, CContentProvider* provider, const QVariantMap& properties,
                    QObject* parent = nullptr);
    QUrl url() const;

private:
    QUrl m_url;
};

// A widget; the properties become dynamic properties of the widget.
class CWidgetContentInfo : public CContentInfo {
    Q_OBJECT
public:
    CWidgetContentInfo(QWidget* widget, CContentProvider* provider, const QVariantMap& properties,
                       QObject* parent = nullptr);
    QWidget* widget() const;

private:
    QPointer<QWidget> m_widget;
};
