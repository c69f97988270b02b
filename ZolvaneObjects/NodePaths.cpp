// Property paths, comparison, three-way merge and list-item editing of the document classes
// with property paths. Paths are case-sensitive: "itemId", a field's tag, the tag followed by
// ".patch_stamp", "Child." + rest, "Item[id]." + rest, "Item.maxItemId", "Item.listItemIds".
#include "ZolvaneObjects/NodeSchema.h"

namespace {

// Callers look the item-id list up by the name the documents have always used for it.
const int s_listOfIntType = qRegisterMetaType<QList<int>>("QList<int >");

const QLatin1String kItemId("itemId");
const QLatin1String kStampSuffix(".patch_stamp");
// This suffix and the next begin with the dot because they are compared with what directly follows
// the tag.
const QLatin1String kMaxItemId(".maxItemId");
const QLatin1String kListItemIds(".listItemIds");

bool isStampPath(const QString& path, const QLatin1String& tag)
{
    // The exact length rules out anything between tag and suffix and keeps the two from
    // overlapping: for the tag "name" the path must have 4 + 12 characters.
    return path.size() == tag.size() + kStampSuffix.size() && path.startsWith(tag)
           && path.endsWith(kStampSuffix);
}

// True when the path is the tag directly followed by the separator.
bool hasPrefix(const QString& path, const QLatin1String& tag, QChar separator)
{
    // The length test guards at(). Testing the separator keeps the tag "Item" from taking a path
    // such as "Items[3]".
    return path.size() > tag.size() && path.at(tag.size()) == separator && path.startsWith(tag);
}

bool hasPrefix(const QString& path, const QLatin1String& tag, const QLatin1String& suffix)
{
    return path.startsWith(tag) && path.midRef(tag.size()).startsWith(suffix);
}

// The part of an item path after "Tag[": the id up to "]." and the rest after it. With
// wholeItem given, a path without "]." names the item itself up to its first "]".
bool parseItemPath(const QString& path, int idStart, int* id, QString* rest, bool* wholeItem)
{
    // With idStart 5, "Item[4].Sub[7]" gives end 6, id 4 and the rest "Sub[7]". Looking for "]."
    // first makes a nested path stop at its outermost item.
    int end = path.indexOf(QLatin1String("]."), idStart);
    bool whole = false;
    if (end < 0) {
        if (!wholeItem)
            return false;
        // Reached by a path such as "Item[4]", which names the item and leaves no rest. Just the
        // caller that passes wholeItem accepts this form.
        end = path.indexOf(QLatin1Char(']'), idStart);
        if (end < 0)
            return false;
        whole = true;
    }
    bool ok = false;
    *id = path.midRef(idStart, end - idStart).toInt(&ok);
    // The conversion fails for an empty id, for other text and for a number beyond int, so such a
    // path counts as malformed.
    if (!ok)
        return false;
    *rest = whole ? QString() : path.mid(end + 2);
    if (wholeItem)
        *wholeItem = whole;
    return true;
}

CBaseNode* findItem(const NodeList& list, const CBaseNode* node, int id)
{
    // Searches in list order, so of two items with the same id the first one is found. Null when
    // there is none.
    for (int i = 0, n = list.count(node); i < n; ++i) {
        CBaseNode* item = list.at(node, i);
        if (item->getItemId() == id)
            return item;
    }
    return nullptr;
}

CBaseNode* firstObject(const NodeList& list, const CBaseNode* node)
{
    // A child object may not have been created yet; callers have to handle null.
    return list.count(node) > 0 ? list.at(node, 0) : nullptr;
}

// The object that "Tag[id]." + rest names, with the rest; null when malformed or missing.
CBaseNode* itemFor(const NodeList& list, const CBaseNode* node, const QString& path,
                   QString* rest)
{
    int id = 0;
    // The tag length plus one skips the opening bracket. Without a wholeItem pointer, "Item[4]"
    // alone is refused, since a rest must follow for the item to resolve.
    if (!parseItemPath(path, int(qstrlen(list.tag)) + 1, &id, rest, nullptr))
        return nullptr;
    return findItem(list, node, id);
}

int highestItemId(const NodeList& list, const CBaseNode* node)
{
    // An empty list gives -1, so the id derived from it in addListItem() starts at 0.
    int highest = -1;
    for (int i = 0, n = list.count(node); i < n; ++i)
        highest = qMax(highest, list.at(node, i)->getItemId());
    return highest;
}

QString fieldPath(const CBaseNode* node, const char* tag)
{
    // The root has no path of its own, so its field is named by the tag alone; a leading dot would
    // not resolve as a property path.
    const QString own = node->getFullItemPath();
    return own.isEmpty() ? QString::fromLatin1(tag) : own + QLatin1Char('.') + QLatin1String(tag);
}

} // namespace

QVariant CNodeSchema::getPropertyValue(const CBaseNode* node, const QString& path) const
{
    // Mentions the constant so that the compiler does not report it as unused; it exists for the
    // type registration done by its initialiser.
    Q_UNUSED(s_listOfIntType);
    if (path == kItemId)
        return node->m_nItemId;
    for (const NodeField& field : m_fields) {
        const QLatin1String tag(field.tag);
        // A field without a stamp still gives a valid string value, whereas an unknown path ends
        // in an invalid QVariant.
        if (isStampPath(path, tag))
            return node->m_mapPatchStamps.value(tag, QLatin1String(""));
        if (path == tag)
            return field.get(node);
    }
    for (const NodeList& list : m_lists) {
        const QLatin1String tag(list.tag);
        if (list.single && hasPrefix(path, tag, QLatin1Char('.'))) {
            const CBaseNode* object = firstObject(list, node);
            // The child resolves what follows the dot: with the tag "Child", "Child.name" is
            // passed on from index 6 as "name". A missing child gives an invalid value.
            return object ? object->getPropertyValue(path.mid(tag.size() + 1)) : QVariant();
        }
    }
    for (const NodeList& list : m_lists) {
        if (list.single)
            continue;
        const QLatin1String tag(list.tag);
        if (hasPrefix(path, tag, QLatin1Char('['))) {
            QString rest;
            const CBaseNode* item = itemFor(list, node, path, &rest);
            return item ? item->getPropertyValue(rest) : QVariant();
        }
        if (hasPrefix(path, tag, kMaxItemId))
            return highestItemId(list, node);
        if (hasPrefix(path, tag, kListItemIds)) {
            QList<int> ids;
            // Ids come in list order as the items hold them, including -1 and repeated ones that
            // have not been renumbered yet.
            for (int i = 0, n = list.count(node); i < n; ++i)
                ids.append(list.at(node, i)->getItemId());
            return QVariant::fromValue(ids);
        }
    }
    return QVariant();
}

bool CNodeSchema::setPropertyValue(CBaseNode* node, const QString& path, const QVariant& value,
                                   bool* changed) const
{
    // True means that the path led to a field or stamp, not that the value differs; that is what
    // changed is handed down for. There is no case for the item id as in getPropertyValue(), so it
    // cannot be set as such here.
    for (const NodeField& field : m_fields) {
        const QLatin1String tag(field.tag);
        if (isStampPath(path, tag)) {
            // Setting a stamp leaves changed untouched.
            node->m_mapPatchStamps.insert(tag, value.toString());
            return true;
        }
        if (path == tag) {
            field.set(node, value, changed);
            return true;
        }
    }
    for (const NodeList& list : m_lists) {
        const QLatin1String tag(list.tag);
        if (list.single && hasPrefix(path, tag, QLatin1Char('.'))) {
            CBaseNode* object = firstObject(list, node);
            return object && object->setPropertyValue(path.mid(tag.size() + 1), value, changed);
        }
    }
    for (const NodeList& list : m_lists) {
        if (!list.single && hasPrefix(path, QLatin1String(list.tag), QLatin1Char('['))) {
            QString rest;
            CBaseNode* item = itemFor(list, node, path, &rest);
            return item && item->setPropertyValue(rest, value, changed);
        }
    }
    return false;
}

void CNodeSchema::diffFields(const CBaseNode* node, const CBaseNode* other,
                             QStringList* paths) const
{
    // Without the other side nothing is appended, so an empty result does not prove equality when
    // other is null.
    if (!other || !paths)
        return;
    for (const NodeField& field : m_fields) {
        if (!field.equal(node, other))
            paths->append(fieldPath(node, field.tag));
    }
    // Child objects come before item lists, whatever their order in the schema, which keeps the
    // order of the paths fixed. A list without a diff function is passed over.
    for (const bool single : {true, false}) {
        for (const NodeList& list : m_lists) {
            if (list.single == single && list.diff)
                list.diff(node, other, paths);
        }
    }
}

bool CNodeSchema::mergeFields(CBaseNode* node, const CBaseNode* other, const CBaseNode* base,
                              bool flag) const
{
    // The message starts as the tag and grows into the conflict path, for example "Item.name". It
    // holds the tag after a successful merge too, so callers must go by the return value.
    node->m_sErrorMessage = QString::fromLatin1(m_tag);
    if (!other || !base) {
        ZLV_ASSERT(other && base, "zlv_xml_model");
        return false;
    }
    for (const NodeField& field : m_fields) {
        // Base 1, own 1, other 2 takes 2; base 1, own 2, other 1 keeps 2; own 2 and other 2 agree;
        // own 2 and other 3 are a conflict. Fields merged before a conflict keep their new values.
        const bool mineIsBase = field.equal(node, base);
        const bool otherIsBase = field.equal(other, base);
        if (mineIsBase && !otherIsBase) {
            field.copy(node, other);
        } else if (!mineIsBase && !otherIsBase && !field.equal(node, other)) {
            node->m_sErrorMessage += QLatin1Char('.') + QLatin1String(field.tag);
            return false;
        }
    }
    for (const bool single : {true, false}) {
        for (const NodeList& list : m_lists) {
            if (list.single == single && list.merge
                && !list.merge(node, other, base, QString::fromLatin1(list.tag), flag))
                return false;
        }
    }
    return true;
}

int CNodeSchema::addListItem(CBaseNode* node, const QString& path) const
{
    for (const NodeList& list : m_lists) {
        if (list.single)
            continue;
        const QLatin1String tag(list.tag);
        if (path == tag) {
            // The counter entry is created as 0 when absent. Taking the larger value keeps the id
            // of a deleted item from coming back: with highest id 2 and counter 5 the new item
            // gets 5 and the counter becomes 6.
            int& next = node->m_mapDynLists[tag];
            const int id = qMax(highestItemId(list, node) + 1, next);
            next = id + 1;
            CBaseNode* item = list.make(nullptr);
            item->m_nItemId = id;
            list.append(node, item);
            return id;
        }
        if (hasPrefix(path, tag, QLatin1Char('['))) {
            QString rest;
            CBaseNode* item = itemFor(list, node, path, &rest);
            // The nested path goes to the item's own list handling. A missing item or a list
            // without that function gives -1, the sign of failure, as real ids made here start at
            // 0.
            return item && list.addListItem ? list.addListItem(item, rest) : -1;
        }
    }
    for (const NodeList& list : m_lists) {
        const QLatin1String tag(list.tag);
        if (list.single && hasPrefix(path, tag, QLatin1Char('.'))) {
            CBaseNode* object = firstObject(list, node);
            return object && list.addListItem ? list.addListItem(object, path.mid(tag.size() + 1)) : -1;
        }
    }
    return -1;
}

bool CNodeSchema::deleteListItem(CBaseNode* node, const QString& path) const
{
    for (const NodeList& list : m_lists) {
        const QLatin1String tag(list.tag);
        if (list.single || !hasPrefix(path, tag, QLatin1Char('[')))
            continue;
        int id = 0;
        QString rest;
        bool wholeItem = false;
        // "Item[4]" asks for the item itself to be removed, while "Item[4].Sub[7]" passes "Sub[7]"
        // on to item 4.
        if (!parseItemPath(path, tag.size() + 1, &id, &rest, &wholeItem))
            return false;
        CBaseNode* item = findItem(list, node, id);
        if (!item)
            return false;
        if (wholeItem) {
            if (!list.remove)
                return false;
            // The item must not be touched after this call; the path has been used up, so the
            // method returns at once.
            list.remove(node, item);
            return true;
        }
        return list.deleteListItem && list.deleteListItem(item, rest);
    }
    for (const NodeList& list : m_lists) {
        const QLatin1String tag(list.tag);
        if (list.single && hasPrefix(path, tag, QLatin1Char('.'))) {
            CBaseNode* object = firstObject(list, node);
            return object && list.deleteListItem
                   && list.deleteListItem(object, path.mid(tag.size() + 1));
        }
    }
    return false;
}
