#pragma once
// Comparison and three-way merge of item lists, one instance per item class. Items are matched
// by item id, never by position; where a list holds an id twice the later item stands for it.
// The item class has diffFields and mergeFields of its own.

#include "ZolvaneObjects/CBaseNode.h"
#include "common/Logger.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

template <class I>
QMap<int, I*> nodeListById(const QList<I*>& list)
{
    QMap<int, I*> byId;
    for (I* item : list)
        byId.insert(item->getItemId(), item);
    return byId;
}

// Appends the full item paths of the items added on the other side, then, in own order, those
// of the items removed there and the changed fields of the items on both sides.
template <class I>
void diffNodeLists(const CBaseNode* owner, const QList<I*>& own, const QList<I*>& other,
                   QStringList* paths)
{
    Q_UNUSED(owner);
    if (!paths)
        return;
    const QMap<int, I*> mine = nodeListById(own);
    const QMap<int, I*> theirs = nodeListById(other);
    for (const I* item : other) {
        if (!mine.contains(item->getItemId()))
            paths->append(item->getFullItemPath());
    }
    for (const I* item : own) {
        const auto match = theirs.constFind(item->getItemId());
        if (match == theirs.cend())
            paths->append(item->getFullItemPath());
        else
            item->diffFields(match.value(), paths);
    }
}

// Merges the other side's changes (relative to base) into the own list. The set of items is
// taken from whichever side changed it; both changing it is a conflict. Then the items present
// in all three lists are merged field by field in ascending id order. On a conflict the owner's
// error message gets the conflict path appended; what was merged before it stays merged.
template <class I>
bool mergeNodeLists(CBaseNode* owner, QList<I*>& own, const QList<I*>& other,
                    const QList<I*>& base, const QString& name, bool flag)
{
    const QMap<int, I*> mine = nodeListById(own);
    const QMap<int, I*> theirs = nodeListById(other);
    const QMap<int, I*> common = nodeListById(base);
    const QList<int> mineIds = mine.keys();
    const QList<int> theirIds = theirs.keys();
    const QList<int> commonIds = common.keys();

    if (mineIds != theirIds) {
        if (mineIds == commonIds) {
            QSet<int> added;
            for (const I* item : other) {
                const int id = item->getItemId();
                if (mine.contains(id) || added.contains(id))
                    continue;
                added.insert(id);
                I* copy = new I();
                const ZLV_RESULT read = copy->fromString(theirs.value(id)->toString(false, false));
                ZLV_ASSERT(read == ZLV_S_OK, "zlv_xml_model");
                copy->setItemId(id);
                own.append(copy);
            }
            const QList<I*> before = own;
            for (I* item : before) {
                if (!own.contains(item) || theirs.contains(item->getItemId()))
                    continue;
                own.removeAll(item);
                delete item;
            }
        } else if (theirIds != commonIds) {
            owner->setErrorMessage(owner->GetErrorMessage() + QLatin1Char('.') + name);
            return false;
        }
    }

    // Own items removed above are not in theirs; items added above are not in the own map.
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        const int id = it.key();
        if (!theirs.contains(id) || !common.contains(id))
            continue;
        I* item = it.value();
        if (!item->mergeFields(theirs.value(id), common.value(id), flag)) {
            owner->setErrorMessage(owner->GetErrorMessage() + QStringLiteral(".[id=")
                                   + QString::number(id) + QLatin1Char(']')
                                   + item->GetErrorMessage());
            return false;
        }
    }
    return true;
}
