/*
 * Reads, writes, copies and numbers document nodes from tables of their fields and lists. getXml
 * and writeXml produce the same layout, one through a tree and one directly; readXml and
 * readStream fill a node from a tree or from tokens, so a rule changed in one of a pair has to
 * change in the other. m_mapDynLists holds the next free item id per list tag and travels in the
 * dyn_lists attribute. Paths are set on a child before it is read, because nested paths build on
 * those of their owner.
 */
#include "ZolvaneObjects/NodeSchema.h"

#include "ZolvaneObjects/CBaseNodeSignals.h"
#include "ZolvaneObjects/DomWriter.h"
#include "ZolvaneObjects/NodeStreamReader.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace {

const QString kDynLists = QStringLiteral("dyn_lists");
const QString kId = QStringLiteral("id");

// The text of a field element: its first child when that is text or CDATA, else empty.
QString elementText(const QDomElement& e)
{
    const QDomNode first = e.firstChild();
    if (first.isNull())
        return QString();
    const QDomNode::NodeType type = first.nodeType();
    if (type == QDomNode::TextNode || type == QDomNode::CDATASectionNode)
        return first.nodeValue();
    return QString();
}

int readItemId(const QDomElement& e)
{
    // A missing id reads as -1, the mark for an item that still needs a number.
    return e.attribute(kId, QStringLiteral("-1")).toInt();
}

// After a read: a warning for each expected member that was absent, false with the error of the
// first required one.
bool checkOccurrences(const char* className, const std::vector<NodeMember>& checks,
                      const std::vector<NodeField>& fields, const std::vector<NodeList>& lists,
                      const bool* fieldRead, const bool* listRead, QStringList* warnings,
                      QString* error)
{
    // The index of a member counts within the lists or within the fields, depending on isList. The
    // first missing required member ends the check, so expected members after it give no warning.
    for (const NodeMember& member : checks) {
        const bool read = member.isList ? listRead[member.index] : fieldRead[member.index];
        if (read)
            continue;
        const Occurs occurs = member.isList ? lists[member.index].occurs : fields[member.index].occurs;
        const QLatin1String tag(member.isList ? lists[member.index].tag : fields[member.index].tag);
        if (occurs == Occurs::Expected) {
            warnings->append(QStringLiteral("Warning in class '%1': tag '%2' is absent")
                                 .arg(QLatin1String(className), tag));
        } else if (occurs == Occurs::Required) {
            *error = QStringLiteral("Error in class '%1': tag '%2' does not satisfy 'minOccurs = 1' condition")
                         .arg(QLatin1String(className), tag);
            return false;
        }
    }
    return true;
}

} // namespace

// streamable() reads m_fields and m_lists, and members are initialised in the order of their
// declaration. Both must therefore stay declared before m_streamable in the class.
CNodeSchema::CNodeSchema(const char* className, const char* tag, bool propertyPaths,
                         std::vector<NodeField> fields, std::vector<NodeList> lists,
                         std::vector<NodeMember> order, std::vector<NodeMember> checks)
    : m_className(className),
      m_tag(tag),
      m_paths(propertyPaths),
      m_fields(std::move(fields)),
      m_lists(std::move(lists)),
      m_order(std::move(order)),
      m_checks(std::move(checks)),
      m_streamable(streamable()),
      m_tagText(QString::fromLatin1(tag))
{
    // Names and tags are built once per schema and shared by all nodes read or written with it, so
    // no string has to be made per element.
    for (const NodeList& list : m_lists) {
        m_listNames.emplace_back(list.tag);
        m_listTags.push_back(QString(m_listNames.back()));
    }
    for (size_t f = 0; f < m_fields.size(); ++f) {
        m_fieldNames.emplace_back(m_fields[f].tag);
        m_fieldTags.push_back(QString(m_fieldNames.back()));
        // Repeated fields are left out because they are read from child elements and not from
        // attributes.
        if (m_fields[f].attribute && !m_fields[f].repeated)
            m_attributeFields.push_back(f);
    }
    // For each field, the indexes of all fields with the same tag in ascending order, itself
    // included: tags a, b, a give {0, 2}, {1}, {0, 2}. The stream reader needs this to hand one
    // element's text to several fields.
    for (size_t f = 0; f < m_fields.size(); ++f) {
        m_sameTag.emplace_back();
        for (size_t g = 0; g < m_fields.size(); ++g)
            if (m_fieldTags[g] == m_fieldTags[f])
                m_sameTag.back().push_back(g);
    }
}

// A child or item is read back under its member's tag, so it is written under it too, unless it
// carries an element name of its own; one class can then serve members of different names.
static QDomElement memberXml(const CBaseNode* object, const QString& tag, QDomDocument* document,
                             bool withoutRootId)
{
    QDomElement element = object->getXml(document, withoutRootId);
    if (object->getElementName().isEmpty())
        element.setTagName(tag);
    return element;
}

QDomElement CNodeSchema::getXml(const CBaseNode* node, QDomDocument* document,
                                bool withoutRootId) const
{
    // Counts along the children so that elements kept by a read, stored by their position among
    // the siblings, can be written back between the known ones.
    int position = 0;
    QDomElement element = document->createElement(
        node->m_sElementName.isEmpty() ? QString::fromLatin1(m_tag) : node->m_sElementName);
    // A copy, as writing must not change the node. Ids given out below go into the output alone;
    // syncItemIds() is what stores them in the items.
    QMap<QString, int> dynLists = node->m_mapDynLists;
    QStringList words;

    for (const NodeMember& member : m_order) {
        if (!member.isList) {
            const NodeField& field = m_fields[member.index];
            if (field.written && !field.written(node, withoutRootId))
                continue;
            const QString tag = QString::fromLatin1(field.tag);
            const QStringList values = field.repeated ? field.texts(node) : QStringList{field.text(node)};
            // The tag is listed even when there are no values. In a patch this is what tells
            // setDefaults() to clear the field, as an empty one leaves no elements behind.
            if (field.repeated)
                words.append(tag);
            for (const QString& value : values) {
                node->writeUnknownElements(element, position);
                QDomElement child = document->createElement(tag);
                child.appendChild(document->createTextNode(value));
                element.appendChild(child);
            }
            continue;
        }
        const NodeList& list = m_lists[member.index];
        const int count = list.count(node);
        const bool write = !list.written || list.written(node);
        const QString tag = QString::fromLatin1(list.tag);
        if (list.single) {
            for (int i = 0; i < count && write; ++i) {
                node->writeUnknownElements(element, position);
                element.appendChild(memberXml(list.at(node, i), tag, document, withoutRootId));
            }
            continue;
        }
        // Ids to be written: items 3, -1, 3 without a counter start with next = 4 and go out as 3,
        // 4, 5, and "dyn_lists" gets 6. The first holder of an id keeps it.
        int next = 0;
        for (int i = 0; i < count; ++i)
            next = qMax(next, list.at(node, i)->m_nItemId + 1);
        auto entry = dynLists.find(tag);
        if (entry == dynLists.end())
            entry = dynLists.insert(tag, next);
        // A stored counter above the highest id wins, so ids of items deleted earlier are not
        // given out again.
        next = qMax(next, entry.value());
        QSet<int> written;
        for (int i = 0; i < count; ++i) {
            const CBaseNode* item = list.at(node, i);
            int id = item->m_nItemId;
            if (id == -1 || written.contains(id))
                id = next++;
            written.insert(id);
            if (!write)
                continue; // the ids are still counted for "dyn_lists"
            node->writeUnknownElements(element, position);
            QDomElement child = memberXml(item, tag, document, withoutRootId);
            child.setAttribute(kId, QString::number(id));
            element.appendChild(child);
        }
        // The numbering may have moved next past the entry; the larger value is written so that a
        // reader goes on behind the ids used here.
        entry.value() = qMax(entry.value(), next);
        words << tag << QString::number(entry.value());
    }
    // Once more after the last member, for kept elements that stood at the end.
    node->writeUnknownElements(element, position);
    element.setAttribute(kDynLists, words.join(QLatin1Char(' ')));
    return element;
}

ZLV_RESULT CNodeSchema::readXml(CBaseNode* node, QDomElement* element, const QString& elementName,
                                bool patch) const
{
    if (!element)
        return ZLV_E_XML_LOAD;
    const QString tagRead = element->tagName();
    node->m_sTagRead = tagRead;
    node->m_sElementName = elementName;
    const QString expected = elementName.isEmpty() ? QString::fromLatin1(m_tag) : elementName;
    if (tagRead != expected) {
        node->m_sErrorMessage = QStringLiteral("Error in class '%1': wrong root element with tag name '%2'")
                                    .arg(QLatin1String(m_className), tagRead);
        return ZLV_E_XML_LOAD;
    }

    const bool hasDynLists = element->hasAttribute(kDynLists);
    const QStringList words = element->attribute(kDynLists).split(QLatin1Char(' '));
    // The counters have to be in place before the lists are cleared and the items read; the loop
    // at the end of the read raises them where needed.
    node->parseDynLists(words);

    // Running next free item id per item list, and in a patch read the previous items by id.
    const size_t listCount = m_lists.size();
    // Per-read bookkeeping stays on the stack: a large list reads hundreds of thousands of nodes.
    QVarLengthArray<int, 8> nextIds(static_cast<int>(listCount));
    std::fill(nextIds.begin(), nextIds.end(), 0);
    std::vector<QHash<int, QString>> previous(patch ? listCount : 0);
    QDomElement firstChild = element->firstChildElement();
    for (size_t l = 0; l < listCount; ++l) {
        const NodeList& list = m_lists[l];
        if (list.single)
            continue;
        // Computed over all siblings before any item is read, so that an item without an id cannot
        // take one that a later sibling carries.
        nextIds[l] = node->updateMaxItemId(firstChild, QString::fromLatin1(list.tag));
        // The lists may be emptied below, so a patch first saves each present item as text. Its
        // new version starts from that text.
        if (patch) {
            for (int i = 0, n = list.count(node); i < n; ++i) {
                const CBaseNode* item = list.at(node, i);
                previous[l].insert(item->m_nItemId, item->toString(false, false));
            }
        }
    }

    node->m_sErrorMessage.clear();
    node->m_lstWarnings.clear();
    node->ClearListsInReadXml(patch, words, hasDynLists);
    // A patch resets just the fields it mentions, and the others keep their values. A full read
    // resets all of them.
    node->setDefaults(patch ? element : nullptr);
    node->m_mapPatchStamps.clear();
    node->m_mapKept.clear();
    node->m_docKept = QDomDocument();

    const size_t fieldCount = m_fields.size();
    QVarLengthArray<bool, 32> fieldRead(static_cast<int>(fieldCount));
    std::fill(fieldRead.begin(), fieldRead.end(), false);
    QVarLengthArray<bool, 8> listRead(static_cast<int>(listCount));
    std::fill(listRead.begin(), listRead.end(), false);

    // A field may come from an attribute of the element itself; look those up once.
    // Most elements carry no field as an attribute of their own; then this stays empty.
    QHash<size_t, QString> ownAttribute;
    if (element->hasAttributes()) {
        for (size_t f = 0; f < fieldCount; ++f) {
            const char* attr = m_fields[f].attribute;
            // Looked up before the loop, so the element's own attributes are not searched again
            // for each child.
            if (attr && element->hasAttribute(QLatin1String(attr)))
                ownAttribute.insert(f, element->attribute(QLatin1String(attr)));
        }
    }

    int position = 0;
    for (QDomElement child = firstChild; !child.isNull(); child = child.nextSiblingElement(), ++position) {
        const QString tag = child.tagName();
        const bool childHasAttributes = child.hasAttributes();
        bool taken = false;

        for (size_t f = 0; f < fieldCount; ++f) {
            const NodeField& field = m_fields[f];
            // Each child with the tag is handed to readText(), and a later one is read as well.
            // The flag just records that there was at least one.
            if (field.repeated) {
                if (tag == QLatin1String(field.tag)) {
                    field.readText(node, elementText(child));
                    fieldRead[f] = true;
                    taken = true;
                }
                continue;
            }
            // The order is the element's own attribute, then an attribute of this child, then the
            // child's text. A field taken from an attribute skips the text of the same child,
            // hence the continue.
            if (!fieldRead[f] && field.attribute) {
                const auto own = ownAttribute.constFind(f);
                if (own != ownAttribute.cend()) {
                    field.readText(node, own.value());
                    fieldRead[f] = true;
                    taken = true;
                    continue;
                }
                const QLatin1String attr(field.attribute);
                if (childHasAttributes && child.hasAttribute(attr)) {
                    field.readText(node, child.attribute(attr));
                    fieldRead[f] = true;
                    taken = true;
                    continue;
                }
            }
            // There is no test of fieldRead here, so when a scalar tag occurs twice the text of
            // the later element is read last.
            if (tag == QLatin1String(field.tag)) {
                field.readText(node, elementText(child));
                fieldRead[f] = true;
                taken = true;
            }
        }

        // Child documents and items are read whatever a field took from an attribute meanwhile.
        for (size_t l = 0; l < listCount; ++l) {
            const NodeList& list = m_lists[l];
            if (tag != QLatin1String(list.tag))
                continue;
            if (list.single) {
                if (listRead[l])
                    break; // a second occurrence is foreign
                // An existing child object is filled again and not replaced, so pointers to it
                // held elsewhere stay valid.
                if (list.count(node) == 0)
                    list.append(node, list.make(nullptr));
                CBaseNode* object = list.at(node, 0);
                // The path has to be set before the read, since the child builds the paths of its
                // own items on it. -1 stands for a child without an id.
                if (m_paths)
                    object->setFullItemPath(node->m_sFullItemPath, tag, -1);
                if (object->readXml(&child, tag, patch) != ZLV_S_OK) {
                    // The message is handed up level by level, so the document that was asked to
                    // read ends up with the message of the innermost failure.
                    node->m_sErrorMessage = object->m_sErrorMessage;
                    return ZLV_E_XML_LOAD;
                }
                node->m_lstWarnings += object->m_lstWarnings;
                listRead[l] = true;
                taken = true;
                break;
            }
            int id = readItemId(child);
            // With sibling ids 2 and 5 and a next free id of 6, the first item without an id gets
            // 6 and the second one 7.
            if (id == -1)
                id = nextIds[l]++;
            // A full read sets the defaults of every field itself. A patch read resets just the
            // fields its element names, so the item must already hold complete values when it
            // starts.
            CBaseNode* item = patch ? list.make(nullptr) : list.makeForRead();
            if (patch) {
                // The earlier item with this id is restored first and the patch read over it: if
                // item 4 had a name and a colour and the patch holds a new name, the colour stays.
                const auto it = previous[l].constFind(id);
                if (it != previous[l].cend())
                    item->fromStringAs(it.value(), tag, false);
            }
            item->m_nItemId = id;
            if (m_paths)
                item->setFullItemPath(node->m_sFullItemPath, tag, id);
            if (item->readXml(&child, tag, patch) != ZLV_S_OK) {
                node->m_sErrorMessage = item->m_sErrorMessage;
                // The item is not in the list yet, so it has to be deleted here. Items appended
                // before it stay in the list.
                delete item;
                return ZLV_E_XML_LOAD;
            }
            list.append(node, item);
            node->m_lstWarnings += item->m_lstWarnings;
            listRead[l] = true;
            taken = true;
        }

        // A deep copy into the node's own document, which keeps the element available after the
        // source tree is gone. The position counts all child elements, known ones included.
        if (!taken)
            node->m_mapKept.insert(position, node->m_docKept.importNode(child, true).toElement());
    }

    if (!checkOccurrences(m_className, m_checks, m_fields, m_lists, fieldRead.constData(),
                          listRead.constData(), &node->m_lstWarnings, &node->m_sErrorMessage))
        return ZLV_E_XML_LOAD;

    for (size_t l = 0; l < listCount; ++l) {
        if (m_lists[l].single)
            continue;
        int& value = node->m_mapDynLists[QString::fromLatin1(m_lists[l].tag)];
        // The counter is raised but not lowered: a stored 9 with a next free id of 5 stays 9.
        value = qMax(value, nextIds[l]);
    }
    return ZLV_S_OK;
}

void CNodeSchema::setDefaults(CBaseNode* node, QDomElement* element) const
{
    // Without an element every field is reset; with one, just those the patch element is about to
    // supply.
    if (!element) {
        for (const NodeField& field : m_fields)
            field.setDefault(node);
        return;
    }
    QStringList words;
    bool wordsRead = false;
    for (const NodeField& field : m_fields) {
        if (field.repeated) {
            // The words are split when the first repeated field is met, so schemas without such
            // fields skip the work.
            if (!wordsRead) {
                words = element->attribute(kDynLists).split(QLatin1Char(' '));
                wordsRead = true;
            }
            // Repeated fields are named in "dyn_lists" by getXml() even when empty, so a patch can
            // clear one without giving a new value. One that is not named keeps its values.
            if (words.contains(QLatin1String(field.tag)))
                field.clear(node);
        } else if (!element->firstChildElement(QLatin1String(field.tag)).isNull()) {
            field.setDefault(node);
        }
    }
}

void CNodeSchema::initLists(CBaseNode* node) const
{
    for (const NodeList& list : m_lists) {
        // Children that exist already are left alone, so a second call does not add another.
        // CustomInit() comes last and finds them all in place.
        if (list.single && list.count(node) == 0)
            list.append(node, list.make(nullptr));
    }
    node->CustomInit();
}

void CNodeSchema::clearLists(CBaseNode* node) const
{
    for (const NodeList& list : m_lists)
        list.clear(node);
}

void CNodeSchema::clearListsInReadXml(CBaseNode* node, bool patch, const QStringList& words,
                                      bool hasDynLists) const
{
    for (const NodeList& list : m_lists) {
        if (list.single) {
            // In a patch the child object keeps its state here, and its own patch read decides
            // what to reset.
            if (patch)
                continue;
            for (int i = 0, n = list.count(node); i < n; ++i) {
                CBaseNode* object = list.at(node, i);
                // The object stays in place and is emptied down through its own children, then
                // given its defaults.
                object->ClearListsInReadXml(false, QStringList(), true);
                object->setDefaults(nullptr);
            }
        } else if (!(patch && hasDynLists && !words.contains(QLatin1String(list.tag)))) {
            // A patch that has "dyn_lists" keeps the lists it does not name. A list that is named
            // is rebuilt from the items in the patch, and without the attribute all item lists are
            // emptied.
            list.clear(node);
        }
    }
}

void CNodeSchema::syncItemIds(CBaseNode* node) const
{
    for (const NodeList& list : m_lists) {
        const int count = list.count(node);
        if (list.single) {
            for (int i = 0; i < count; ++i) {
                CBaseNode* object = list.at(node, i);
                // Set before the recursion, because the child derives the paths of its items from
                // its own.
                if (m_paths)
                    object->setFullItemPath(node->m_sFullItemPath, QLatin1String(list.tag), -1);
                object->syncItemIds();
            }
            continue;
        }
        const QString tag = QString::fromLatin1(list.tag);
        // The numbering of getXml(), but stored in the items and the counter. Ids 3, -1, 3 become
        // 3, 4, 5 with the counter at 6, and a later getXml() writes the same ids.
        int next = 0;
        for (int i = 0; i < count; ++i)
            next = qMax(next, list.at(node, i)->m_nItemId + 1);
        // Creates the counter as 0 when the list has none yet.
        int& entry = node->m_mapDynLists[tag];
        next = qMax(next, entry);
        entry = next;
        QSet<int> taken;
        for (int i = 0; i < count; ++i) {
            CBaseNode* item = list.at(node, i);
            int id = item->m_nItemId;
            if (id == -1 || taken.contains(id))
                id = next++;
            // Entered before the next item is looked at, so that a later item with the same id is
            // the one renumbered.
            taken.insert(id);
            item->m_nItemId = id;
            if (m_paths)
                item->setFullItemPath(node->m_sFullItemPath, tag, id);
            item->syncItemIds();
        }
        entry = qMax(entry, next);
    }
}

void CNodeSchema::copy(CBaseNode* target, const CBaseNode* source) const
{
    // Copying a node onto itself would clear its lists before they could be copied.
    if (target == source)
        return;
    target->copyFrom(source);
    for (const NodeField& field : m_fields)
        field.copy(target, source);
    for (const NodeList& list : m_lists) {
        // The target's items are replaced by copies made from the source's, so the two nodes share
        // no items afterwards. CustomCopy() runs last, when fields and lists are complete.
        list.clear(target);
        for (int i = 0, n = list.count(source); i < n; ++i)
            list.append(target, list.make(list.at(source, i)));
    }
    target->CustomCopy(source);
}

bool CNodeSchema::streamable() const
{
    // An element goes to one member at most: a tag shared by a list and another member is read
    // from a tree, where every member can look at the same element.
    QSet<QByteArray> listTags;
    // Child objects count here as well as item lists. Two fields may share a tag, since m_sameTag
    // lets both read the same text.
    for (const NodeList& list : m_lists) {
        if (listTags.contains(list.tag))
            return false;
        listTags.insert(list.tag);
    }
    for (const NodeField& field : m_fields) {
        if (listTags.contains(field.tag))
            return false;
    }
    return true;
}

// The reading of readXml() (without a patch) from the tokens of the element the reader stands
// at, up to its end. Items without an id take theirs once every sibling's id is known.
ZLV_RESULT CNodeSchema::readStream(CBaseNode* node, NodeStreamReader& in,
                                   const QString& elementName) const
{
    // The class name in the call bypasses virtual dispatch; a plain call could come straight back
    // here.
    if (!m_streamable)
        return node->CBaseNode::readStream(in, elementName);

    // Names shared with the schema where they are the same: a list holds hundreds of thousands.
    const QString expected = elementName.isEmpty() ? m_tagText : elementName;
    const QString tagRead = in.nameIs(expected) ? expected : in.name();
    node->m_sTagRead = tagRead;
    node->m_sElementName = elementName;
    if (tagRead != expected) {
        node->m_sErrorMessage = QStringLiteral("Error in class '%1': wrong root element with tag name '%2'")
                                    .arg(QLatin1String(m_className), tagRead);
        return ZLV_E_XML_LOAD;
    }

    QString dynLists;
    // The element's attributes have to be taken now, as in.next() moves the reader on to the
    // children.
    const bool hasDynLists = in.attribute(QLatin1String("dyn_lists"), &dynLists);
    const QStringList words = dynLists.split(QLatin1Char(' '));
    // parseDynLists() for the lists' own words only: nothing reads the other entries again, and
    // in a list of a hundred thousand records a map each would cost more than their fields.
    const QString* previous = nullptr;
    // "Item 6 note 2" with just Item as a list sets Item to 0 and then to 6. The 2 is dropped,
    // because previous is set solely by a known list tag directly before the number.
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        const QString* tag = nullptr;
        if (word.at(0).isLetter()) {
            const auto known = std::find(m_listTags.cbegin(), m_listTags.cend(), word);
            if (known != m_listTags.cend())
                node->m_mapDynLists[*(tag = &*known)] = 0;
        } else if (previous && word.at(0).isDigit()) {
            node->m_mapDynLists[*previous] = word.toInt();
        }
        previous = tag;
    }

    const size_t listCount = m_lists.size();
    const size_t fieldCount = m_fields.size();
    // Items without an id are remembered here and numbered after the loop, because a token stream
    // cannot be searched ahead for the ids of later siblings.
    struct ListState {
        int highest = -1;
        QVarLengthArray<CBaseNode*, 4> unnumbered;
    };
    QVarLengthArray<ListState, 8> lists(static_cast<int>(listCount));

    node->m_sErrorMessage.clear();
    node->m_lstWarnings.clear();
    node->ClearListsInReadXml(false, words, hasDynLists);
    node->m_mapPatchStamps.clear();
    node->m_mapKept.clear();
    node->m_docKept = QDomDocument();

    QVarLengthArray<bool, 32> fieldRead(static_cast<int>(fieldCount));
    std::fill(fieldRead.begin(), fieldRead.end(), false);
    // Every field ends with its default unless it was read, as if the defaults came first: a
    // repeated field is emptied now, a scalar one set once the read is over (however it ends),
    // so a read value costs no default first (a new UUID for each update of a list). A document
    // whose changes somebody listens to gets the defaults first, as each change is told.
    const auto* announcing = dynamic_cast<const CBaseNodeSignals*>(node);
    const bool deferred = !(announcing && announcing->hasReceivers());
    if (deferred) {
        // Repeated fields are emptied at once, since the values read are added one after another
        // and a later reset would lose them.
        for (const NodeField& field : m_fields)
            if (field.repeated)
                field.setDefault(node);
    } else {
        node->setDefaults(nullptr);
    }
    // The destructor sets the missing defaults on each way out, including the early error returns.
    // It must stay declared after fieldRead, whose array it points into: locals are destroyed in
    // reverse order, so the array is still there.
    struct Defaults {
        const std::vector<NodeField>& fields;
        CBaseNode* node;
        const bool* read;
        bool deferred;
        ~Defaults()
        {
            for (size_t f = 0; deferred && f < fields.size(); ++f)
                if (!fields[f].repeated && !read[f])
                    fields[f].setDefault(node);
        }
    } defaults{m_fields, node, fieldRead.constData(), deferred};
    QVarLengthArray<bool, 8> listRead(static_cast<int>(listCount));
    std::fill(listRead.begin(), listRead.end(), false);

    QHash<size_t, QString> ownAttribute;
    for (size_t f = 0; f < fieldCount && in.hasAttributes(); ++f) {
        const char* attr = m_fields[f].attribute;
        QString value;
        if (attr && in.attribute(QLatin1String(attr), &value))
            ownAttribute.insert(f, value);
    }

    // Copies the message while the failed object still exists, so an item must be deleted after
    // this call and not before.
    const auto failWith = [&](CBaseNode* from) {
        node->m_sErrorMessage = from->m_sErrorMessage;
        return ZLV_E_XML_LOAD;
    };

    int position = 0;
    std::vector<size_t> textFields;
    std::vector<size_t> byAttribute;
    size_t expectedField = 0; // documents list their fields in order: the one after the last read
    // Each pass has to use up one child to its end, through readFieldText(), readStream(),
    // skipElement() or readElement(). Otherwise the child's end tag would be taken for the end of
    // this element and the read would stop early.
    while (in.next()) {
        if (in.isEndElement())
            break;
        // White space and comments between the children are passed over and do not count for
        // position.
        if (!in.isStartElement())
            continue;
        const bool childAttributes = in.hasAttributes();
        bool taken = false;
        textFields.clear();
        byAttribute.clear();

        // A field in its attribute form is taken from the element's own attributes, else from the
        // first child that carries it; a field taken so is not read from this child's text.
        for (const size_t f : m_attributeFields) {
            // An attribute supplies a field once, and just while nothing else has been read for
            // it.
            if (fieldRead[f])
                continue;
            const NodeField& field = m_fields[f];
            const auto own = ownAttribute.constFind(f);
            QString value;
            if (own != ownAttribute.cend()) {
                field.readText(node, own.value());
            } else if (childAttributes && in.attribute(QLatin1String(field.attribute), &value)) {
                field.readText(node, value);
            } else {
                continue;
            }
            fieldRead[f] = taken = true;
            byAttribute.push_back(f);
        }
        const std::vector<size_t>* named = nullptr;
        // For fields in schema order this one comparison is enough. A tag out of order is searched
        // from the first field, and the expectation then continues from there.
        if (expectedField < fieldCount && in.nameIs(m_fieldNames[expectedField])) {
            named = &m_sameTag[expectedField];
        } else {
            for (size_t f = 0; f < fieldCount && !named; ++f)
                if (in.nameIs(m_fieldNames[f]))
                    named = &m_sameTag[f];
        }
        if (named) {
            // Fields that took their value from an attribute of this pass are left out, as in
            // readXml(). Others with the same tag still read the text.
            for (const size_t f : *named)
                if (!std::count(byAttribute.cbegin(), byAttribute.cend(), f))
                    textFields.push_back(f);
            // Steps past the last field with this tag: after tags a, b, a matched at 0 and 2 it
            // becomes 3, which the size test above then excludes.
            expectedField = named->back() + 1;
        }

        // A field's tag is no list's (streamable()).
        const NodeList* list = nullptr;
        // Declared outside the loop because the branches below use it as the list's index. It has
        // a meaning just when list is set.
        size_t l = 0;
        for (; l < listCount && !named; ++l) {
            if (in.nameIs(m_listNames[l])) {
                list = &m_lists[l];
                break;
            }
        }

        if (!textFields.empty()) {
            // The text can be taken from the stream once, so it is read here and given to all
            // fields that want it.
            const QString text = in.readFieldText();
            for (const size_t f : textFields)
                m_fields[f].readText(node, text);
            for (const size_t f : textFields)
                fieldRead[f] = true;
            taken = true;
        } else if (list && list->single && !listRead[l]) {
            // A second element of this tag does not get here because of listRead; unless an
            // attribute of it was used, it is kept as an unknown element.
            if (list->count(node) == 0)
                list->append(node, list->make(nullptr));
            CBaseNode* object = list->at(node, 0);
            if (m_paths)
                object->setFullItemPath(node->m_sFullItemPath, m_listTags[l], -1);
            if (object->readStream(in, m_listTags[l]) != ZLV_S_OK)
                return failWith(object);
            node->m_lstWarnings += object->m_lstWarnings;
            listRead[l] = taken = true;
        } else if (list && !list->single) {
            QString idText;
            const int id = childAttributes && in.attribute(QLatin1String("id"), &idText) ? idText.toInt() : -1;
            // Recorded before the item is read, so that the numbers given out after the loop lie
            // above each id met.
            lists[int(l)].highest = qMax(lists[int(l)].highest, id);
            CBaseNode* item = list->makeForRead();
            item->m_nItemId = id;
            // The path needs the id, so an unnumbered item is read without one and gets its path
            // after the loop.
            if (id == -1)
                lists[int(l)].unnumbered.append(item);
            else if (m_paths)
                item->setFullItemPath(node->m_sFullItemPath, m_listTags[l], id);
            if (item->readStream(in, m_listTags[l]) != ZLV_S_OK) {
                // The remembered pointer is dropped before the item is deleted; it is the last
                // one, since it was added just above.
                if (id == -1)
                    lists[int(l)].unnumbered.removeLast();
                failWith(item);
                delete item;
                return ZLV_E_XML_LOAD;
            }
            list->append(node, item);
            node->m_lstWarnings += item->m_lstWarnings;
            listRead[l] = taken = true;
        } else if (taken) {
            // An attribute of this child was used but the element itself belongs to no member. It
            // is passed over and not kept.
            in.skipElement();
        } else {
            node->m_mapKept.insert(position, in.readElement(node->m_docKept));
        }
        ++position;
        // A broken document can also end one of the calls above early, so the reader is asked
        // after each child.
        if (in.failed())
            return ZLV_E_XML_LOAD;
    }
    if (in.failed())
        return ZLV_E_XML_LOAD;

    if (!checkOccurrences(m_className, m_checks, m_fields, m_lists, fieldRead.constData(),
                          listRead.constData(), &node->m_lstWarnings, &node->m_sErrorMessage))
        return ZLV_E_XML_LOAD;

    for (size_t l = 0; l < listCount; ++l) {
        if (m_lists[l].single)
            continue;
        const QString& tag = m_listTags[l];
        int& value = node->m_mapDynLists[tag];
        // Sibling ids 2, none, 5 with counter 0 give highest 5 and value 6; the unnumbered item
        // gets 6 and the counter ends at 7.
        value = qMax(value, lists[int(l)].highest + 1);
        for (CBaseNode* item : lists[int(l)].unnumbered) {
            item->m_nItemId = value++;
            if (m_paths) {
                item->setFullItemPath(node->m_sFullItemPath, tag, item->m_nItemId);
                // Paths inside the item were built while its own was still unknown, so they are
                // set again from here down.
                item->refreshItemPaths();
            }
        }
    }
    return ZLV_S_OK;
}

void CNodeSchema::refreshPaths(CBaseNode* node) const
{
    if (!m_paths)
        return;
    for (const NodeList& list : m_lists) {
        for (int i = 0, n = list.count(node); i < n; ++i) {
            CBaseNode* object = list.at(node, i);
            // The object's path is set first and its descendants follow from it. The node's own
            // path has to be right before the call.
            object->setFullItemPath(node->m_sFullItemPath, QLatin1String(list.tag),
                                    list.single ? -1 : object->m_nItemId);
            object->refreshItemPaths();
        }
    }
}

// The text getXml() and the DOM writer give, written straight from the members.
void CNodeSchema::writeXml(const CBaseNode* node, DomWriter::Utf8Text& out, const XmlPlacement& at,
                           bool withoutRootId) const
{
    // An element name of the node's own comes first, then the tag under which the parent lists it,
    // then the schema's tag. This matches what memberXml() does in a tree.
    const QString& name = !node->m_sElementName.isEmpty() ? node->m_sElementName
        : at.tag.isNull()                                ? m_tagText
                                                         : at.tag;

    // The start tag carries "dyn_lists", so the item ids are settled first.
    QMap<QString, int> dynLists = node->m_mapDynLists;
    QString words;
    const auto addWord = [&words](const QString& word) {
        if (!words.isEmpty())
            words += QLatin1Char(' ');
        words += word;
    };
    // Indexed like m_lists, with one id per item in list order. The second pass looks ids up by
    // position, so the lists must not change between the two passes.
    std::vector<std::vector<int>> ids(m_lists.size());
    for (const NodeMember& member : m_order) {
        if (!member.isList) {
            const NodeField& field = m_fields[member.index];
            // The condition matches the one under which the values are written, so a field left
            // out is not named in "dyn_lists" either.
            if (field.repeated && !(field.written && !field.written(node, withoutRootId)))
                addWord(m_fieldTags[member.index]);
            continue;
        }
        const NodeList& list = m_lists[member.index];
        if (list.single)
            continue;
        const int count = list.count(node);
        const QString& tag = m_listTags[member.index];
        int next = 0;
        for (int i = 0; i < count; ++i)
            next = qMax(next, list.at(node, i)->m_nItemId + 1);
        auto entry = dynLists.find(tag);
        if (entry == dynLists.end())
            entry = dynLists.insert(tag, next);
        next = qMax(next, entry.value());
        std::vector<int>& assigned = ids[member.index];
        assigned.reserve(size_t(count));
        QSet<int> written;
        for (int i = 0; i < count; ++i) {
            int id = list.at(node, i)->m_nItemId;
            // The same numbering as in getXml(): an item without an id, or with one already used,
            // gets the next free number, and the node stays unchanged.
            if (id == -1 || written.contains(id))
                id = next++;
            written.insert(id);
            assigned.push_back(id);
        }
        entry.value() = qMax(entry.value(), next);
        addWord(tag);
        addWord(QString::number(entry.value()));
    }

    out.appendPadding(at.depth);
    out.append('<');
    out.append(name);
    // The attributes stand in alphabetical order, dyn_lists, id, schemaVersion, because the DOM
    // writer sorts them by name. A new one has to be put in its place by hand.
    out.append(QLatin1String(" dyn_lists=\""));
    out.appendEscaped(words, true);
    out.append('"');
    if (at.hasId) {
        out.append(QLatin1String(" id=\""));
        out.append(QString::number(at.id));
        out.append('"');
    }
    if (at.schemaVersion)
        out.append(QLatin1String(" schemaVersion=\"1.0\""));
    // The size before the closing bracket is remembered, so that the end of the start tag can be
    // taken back if no child follows.
    const int open = out.size();
    out.append(QLatin1String(">\n"));

    const int depth = at.depth + 1;
    int position = 0;
    for (const NodeMember& member : m_order) {
        if (!member.isList) {
            const NodeField& field = m_fields[member.index];
            if (field.written && !field.written(node, withoutRootId))
                continue;
            const QLatin1String tag(field.tag);
            const auto writeValue = [&](const QString& value) {
                // Kept elements come before the value, and position moves on over the same
                // sequence as in getXml().
                node->writeUnknownElements(out, depth, position);
                out.appendPadding(depth);
                out.append('<');
                out.append(tag);
                out.append('>');
                out.appendEscaped(value, false);
                out.append(QLatin1String("</"));
                out.append(tag);
                out.append(QLatin1String(">\n"));
            };
            if (!field.repeated) {
                // An empty value still gives a start and an end tag, as the DOM writer does for an
                // element with an empty text node.
                writeValue(field.text(node));
                continue;
            }
            const QStringList values = field.texts(node);
            for (const QString& value : values)
                writeValue(value);
            continue;
        }
        const NodeList& list = m_lists[member.index];
        if (list.written && !list.written(node))
            continue; // the ids were still counted for "dyn_lists"
        // Tells each child the name, depth and id it is written with. Child objects get no id
        // attribute, just the items of lists do.
        XmlPlacement child;
        child.depth = depth;
        child.tag = m_listTags[member.index];
        child.hasId = !list.single;
        for (int i = 0, count = list.count(node); i < count; ++i) {
            node->writeUnknownElements(out, depth, position);
            if (child.hasId)
                child.id = ids[member.index][size_t(i)];
            list.at(node, i)->writeXml(out, child, withoutRootId);
        }
    }
    // Has to come before the size test below, since a kept element counts as content.
    node->writeUnknownElements(out, depth, position);

    // Two characters past the remembered size are the bracket and the line break, so nothing was
    // written inside. Both are cut off and the element is closed in its short form, as the DOM
    // writer does for one without children.
    if (out.size() == open + 2) {
        out.truncate(open);
        out.append(QLatin1String("/>\n"));
        return;
    }
    out.appendPadding(at.depth);
    out.append(QLatin1String("</"));
    out.append(name);
    out.append(QLatin1String(">\n"));
}
