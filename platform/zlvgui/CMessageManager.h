#pragma once
// Messages the library shows by kind: an error box for kinds with the failure bit set
// (MESSAGE_KIND_COMPONENTS_MISSING among them), an information box otherwise.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class MessageParams {
public:
    explicit MessageParams(quint32 kind, QWidget* parent = nullptr);

    void setParent(QWidget* parent);
    void setShortMsg(const QString& text);
    void setLongMsg(const QString& text);

    quint32 kind() const;
    QWidget* parent() const;
    QString shortMsg() const;
    QString longMsg() const;

private:
    quint32 m_kind;
    QPointer<QWidget> m_parent;
    QString m_shortMsg;
    QString m_longMsg;
};

class CMessageManager : public QObject {
    Q_OBJECT
public:
    // One per application object.
    static CMessageManager* instance();

    // Shows the message modally under the application's GUI name; the box's exec() result.
    int showMessageBox(const MessageParams& params);

private:
    explicit CMessageManager(QObject* parent);
};
