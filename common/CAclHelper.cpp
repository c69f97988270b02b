/*
 * Works out which read, write and execute rights a user or group gets from a list of
 * access-control entries. The queries by path end in getAccessMask, which hands the list from
 * getFileAcl to evaluateAccessMask; that list is empty here, so they yield 0. An entry asks its
 * private object for name, id and type on first use and keeps the answers there, even through
 * const getters.
 */
#include "common/CAclHelper.h"
#include "common/CAuthHelper.h"

namespace Zolvane {

QString CAclHelper::CAclInfo::getName() const
{
    if (!m_d)
        return QString();
    // An empty name doubles as the mark for "not read yet", so a reader that answers an empty name
    // is asked again on the next call. The -1 of getId() and the SubjectUnknown of getType() work
    // the same way.
    if (m_d->m_name.isEmpty())
        m_d->m_name = m_d->readName();
    return m_d->m_name;
}

int CAclHelper::CAclInfo::getId() const
{
    if (!m_d)
        return -1;
    if (m_d->m_id == -1)
        m_d->m_id = m_d->readId();
    return m_d->m_id;
}

int CAclHelper::CAclInfo::getType() const
{
    if (!m_d)
        return SubjectUnknown;
    if (m_d->m_type == SubjectUnknown)
        m_d->m_type = m_d->readType();
    return m_d->m_type;
}

bool CAclHelper::CAclInfo::operator==(const CAclInfo& o) const
{
    return isNull() == o.isNull() && isAllow() == o.isAllow() && getType() == o.getType() &&
           getId() == o.getId() && getName() == o.getName() && canWrite() == o.canWrite() &&
           canRead() == o.canRead() && canExecute() == o.canExecute();
}

// No reader of real access-control lists exists on this platform.
bool CAclHelper::isAclSupported() { return false; }

QList<CAclHelper::CAclInfo> CAclHelper::getFileAcl(QString const&) { return {}; }

unsigned int CAclHelper::getAccessMask(QString const& path, int type, QString const& name)
{
    return evaluateAccessMask(getFileAcl(path), type, name);
}

unsigned int CAclHelper::getUserAccessMask(QString const& path, QString const& user)
{
    return getAccessMask(path, SubjectUser, user);
}

unsigned int CAclHelper::getGroupAccessMask(QString const& path, QString const& group)
{
    return getAccessMask(path, SubjectGroup, group);
}

unsigned int CAclHelper::evaluateAccessMask(QList<CAclInfo> const& entries, int type, QString const& name)
{
    auto matches = [&](const CAclInfo& e) {
        // isDeny() is just !isAllow() and so holds for a null entry, which is why null is turned
        // away before its defaults are compared.
        if (e.isNull())
            return false;
        if (e.getType() == type && e.getName() == name)
            return true;
        // A user also takes the entries of groups that list the user as a member.
        return type == SubjectUser && e.getType() == SubjectGroup && CAuth::isUserInGroup(name, e.getId());
    };
    auto rights = [](const CAclInfo& e) {
        return (e.canWrite() ? ZLV_FILE_ACCESS_WRITE : 0u) | (e.canRead() ? ZLV_FILE_ACCESS_READ : 0u) |
               (e.canExecute() ? ZLV_FILE_ACCESS_EXECUTE : 0u);
    };

    // Deny entries are applied after every allow entry, so a deny wins whatever the list order.
    unsigned int mask = 0;
    // An allow entry with read and write gives 0x06; a matching deny of write then clears 0x04 and
    // leaves 0x02.
    for (const CAclInfo& e : entries)
        if (e.isAllow() && matches(e))
            mask |= rights(e);
    for (const CAclInfo& e : entries)
        if (e.isDeny() && matches(e))
            mask &= ~rights(e);
    return mask;
}

QList<CAclHelper::CAclInfo> CAclHelper::findEntries(QList<CAclInfo> const& entries, int type, QString const& name)
{
    QList<CAclInfo> found;
    // Exact matches only: group membership is not followed here.
    for (const CAclInfo& e : entries)
        if (e.getType() == type && e.getName() == name)
            found.append(e);
    return found;
}

} // namespace Zolvane
