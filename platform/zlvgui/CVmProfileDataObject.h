#pragma once
// The profiles a new virtual machine can be made for, as the QML VmProfileList shows them: a type
// (the migration-agent library's profile type, 0 to 3), a name, a description and two icons.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class CVmProfileDataObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(int type READ type CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QUrl icon READ icon CONSTANT)
    Q_PROPERTY(QUrl bigIcon READ bigIcon CONSTANT)
public:
    // Productivity (0), games only (1), software development (2), software testing (3), in this
    // order. Made once per application object, which owns them.
    static QList<QObject*> vmProfiles();

    int type() const;
    QString name() const;
    QString description() const;
    // 32 and 64 pixels square.
    QUrl icon() const;
    QUrl bigIcon() const;

private:
    CVmProfileDataObject(int type, const char* name, const char* description, QObject* parent);

    int m_type;
    const char* m_name;
    const char* m_description;
};
