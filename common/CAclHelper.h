#pragma once
// Evaluation of access-control entries for a user or a group name.

#include <QList>
#include <QString>

#include "common/SmartPtr.h"

namespace Zolvane {

class CAclHelper {
public:
    enum SubjectType { SubjectUnknown = 0, SubjectUser = 1, SubjectGroup = 2 };

    class CAclInfo;

    // One entry as a platform reader fills it; the defaults are what an empty reader answers.
    class CAclInfoPrivate {
    public:
        CAclInfoPrivate() = default;
        virtual ~CAclInfoPrivate() = default;

        virtual bool isAllow() const { return false; }
        virtual bool canWrite() const { return false; }
        virtual bool canRead() const { return false; }
        virtual bool canExecute() const { return false; }
        virtual QString readName() const { return QString(); }
        virtual int readId() const { return -1; }
        virtual int readType() const { return SubjectUnknown; }

    private:
        friend class CAclInfo;
        QString m_name;
        int m_type = SubjectUnknown;
        int m_id = -1;
    };

    // Copies share the private object and its caches.
    class CAclInfo {
    public:
        CAclInfo() = default;
        explicit CAclInfo(CAclInfoPrivate* d) : m_d(d) {}

        bool isNull() const { return !m_d; }
        bool isAllow() const { return m_d && m_d->isAllow(); }
        bool isDeny() const { return !isAllow(); }
        bool canRead() const { return m_d && m_d->canRead(); }
        bool canWrite() const { return m_d && m_d->canWrite(); }
        bool canExecute() const { return m_d && m_d->canExecute(); }
        QString getName() const;
        int getId() const;
        int getType() const;

        bool operator==(const CAclInfo& o) const;
        bool operator!=(const CAclInfo& o) const { return !(*this == o); }

    private:
        SmartPtr<CAclInfoPrivate> m_d;
    };

    static bool isAclSupported();
    static QList<CAclInfo> getFileAcl(QString const& path);

    static unsigned int getAccessMask(QString const& path, int type, QString const& name);
    static unsigned int getUserAccessMask(QString const& path, QString const& user);
    static unsigned int getGroupAccessMask(QString const& path, QString const& group);
    // The rules of getAccessMask over entries that the caller supplies.
    static unsigned int evaluateAccessMask(QList<CAclInfo> const& entries, int type, QString const& name);

    static QList<CAclInfo> findEntries(QList<CAclInfo> const& entries, int type, QString const& name);
};

} // namespace Zolvane
