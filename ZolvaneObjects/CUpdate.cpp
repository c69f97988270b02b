#include "ZolvaneObjects/CUpdate.h"

void CUpdate::setDateTime(const QDateTime& value)
{
    // The text form has whole seconds; keep memory and copies equal to what a save writes.
    const QTime time = value.time();
    if (!value.isValid() || time.msec() == 0) {
        m_dtDateTime = value;
        return;
    }
    QDateTime seconds = value;
    seconds.setTime(QTime(time.hour(), time.minute(), time.second()));
    m_dtDateTime = seconds;
}

bool CUpdate::hasAncestor(const QString& key) const
{
    const Ancestry* ancestry = getAncestry();
    return ancestry && ancestry->getAncestor().contains(key);
}

void CUpdate::addAncestor(const QString& key)
{
    getAncestorList().append(key);
}

QStringList& CUpdate::getAncestorList()
{
    // Only a null setAncestry leaves an update without its child; give it a fresh one.
    if (m_lstAncestry.isEmpty())
        m_lstAncestry.append(new Ancestry);
    return m_lstAncestry.first()->ancestorList();
}
