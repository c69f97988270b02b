// The hand-written half of the event parameter: its XML form, its binary form and its copies.
#include "ZolvaneObjects/CVmEventParameter.h"

#include "ZolvaneObjects/CVmBinaryEventParameter.h"
#include "ZolvaneObjects/CVmEventParameterList.h"
#include "ZolvaneObjects/CZlvStringDataSerializer.h"

#include <QDataStream>

namespace {

const QString kIsList = QStringLiteral("IsList");
const QString kName = QStringLiteral("Name");
const QString kType = QStringLiteral("Type");
const QString kValue = QStringLiteral("Value");
const QString kData = QStringLiteral("Data");
const QString kDynLists = QStringLiteral("dyn_lists");

// Field indexes in the description, which is also the order they are tried in when reading.
enum { IsListField, NameField, TypeField, ValueField, DataField, FieldCount };

// Types whose value also travels as bytes in Data.
bool writesData(DKW::ParamFieldDataType type)
{
    return type == 3 || type == 7;
}

// Gives a null string when the element is empty or its first child is not text; later children are
// not looked at.
QString firstText(const QDomElement& e)
{
    const QDomText text = e.firstChild().toText();
    return text.isNull() ? QString() : text.data();
}

} // namespace

CVmEventParameter::CVmEventParameter(DKW::ParamFieldDataType type, const QString& value,
                                     const QString& name)
{
    // The reset has to come before the setters, as it would wipe what they store.
    cleanupClassProperties();
    setType(type);
    setName(name);
    // Type 3 keeps its text as UTF-8 bytes in the data field; the other types keep it in the value
    // field.
    if (type == 3)
        setData(value.toUtf8());
    else
        setValue(value);
}

// The kind is the first word of the binary form, from which CVmEvent::deserialize chooses the
// class to create. List and binary parameters override this to set their own.
void CVmEventParameter::CustomInit()
{
    m_nClassKind = PlainKind;
}

void CVmEventParameter::CustomCopy(const CBaseNode* source)
{
    if (const auto* parameter = dynamic_cast<const CVmEventParameter*>(source))
        m_nClassKind = parameter->m_nClassKind;
}

QStringList CVmEventParameter::getListItems() const
{
    const CVmEventValue* values = getValueObject();
    return isList() && values ? values->getListItem() : QStringList();
}

bool CVmEventParameter::hasIsListElement(const QDomElement& element)
{
    return !element.firstChildElement(kIsList).isNull();
}

// Copies by the source's real class, so that bytes and list kind survive. A source that is neither
// binary nor list is cast without a check and must be a CVmEventParameter.
CBaseNode* CVmEventParameter::copyItem(const CBaseNode* source)
{
    if (const auto* binary = dynamic_cast<const CVmBinaryEventParameter*>(source))
        return new CVmBinaryEventParameter(*binary);
    if (const auto* list = dynamic_cast<const CVmEventParameterList*>(source))
        return new CVmEventParameterList(*list);
    return new CVmEventParameter(static_cast<const CVmEventParameter*>(source));
}

QDomElement CVmEventParameter::getXml(QDomDocument* document, bool withoutRootId) const
{
    QDomElement element = document->createElement(m_sElementName.isEmpty() ? schema().tag() : m_sElementName);
    int position = 0;
    // Unknown elements get their turn before each known child and once more after the last, so
    // those kept by readXml can go back among the fields.
    auto addField = [&](const QString& tag, const QString& text) {
        writeUnknownElements(element, position);
        QDomElement child = document->createElement(tag);
        child.appendChild(document->createTextNode(text));
        element.appendChild(child);
    };
    const bool list = isList();
    if (list)
        addField(kIsList, QStringLiteral("1"));
    addField(kName, m_sName);
    addField(kType, QString::number(qint32(m_nType)));
    if (!list)
        addField(kValue, m_sValue);
    // A list has one element per value object here in place of the single Value that a plain
    // parameter writes above.
    for (int i = 0; list && i < m_lstValue.size(); ++i) {
        writeUnknownElements(element, position);
        element.appendChild(m_lstValue.at(i)->getXml(document, withoutRootId));
    }
    if (writesData(m_nType))
        addField(kData, QString::fromLatin1(m_baData.toBase64()));
    writeUnknownElements(element, position);
    element.setAttribute(kDynLists, QString());
    return element;
}

// Fills the fields in one walk over the child elements. A field not yet read takes its text from
// an attribute of its name on the parameter's element or on the child at hand; failing that, a
// child with the field's tag supplies it. Without Name or Type the read fails, though fields
// already read stay set; the other tags only add a warning when absent.
ZLV_RESULT CVmEventParameter::readXml(QDomElement* element, QString elementName, bool patch)
{
    if (!element)
        return ZLV_E_XML_LOAD;
    const QString className = QString::fromLatin1(schema().className());
    m_sTagRead = element->tagName();
    m_sElementName = elementName;
    // A name given by the caller replaces the schema's tag, and getXml later writes the element
    // under that same name.
    const QString expected = elementName.isEmpty() ? QString::fromLatin1(schema().tag()) : elementName;
    // A wrong tag is refused before the reset below, so the earlier field values survive this
    // error.
    if (m_sTagRead != expected) {
        m_sErrorMessage = QStringLiteral("Error in class '%1': wrong root element with tag name '%2'")
                              .arg(className, m_sTagRead);
        return ZLV_E_XML_LOAD;
    }

    const bool hasDynLists = element->hasAttribute(kDynLists);
    const QStringList words = element->attribute(kDynLists).split(QLatin1Char(' '));
    parseDynLists(words);
    m_sErrorMessage.clear();
    m_lstWarnings.clear();
    ClearListsInReadXml(patch, words, hasDynLists);
    setDefaults(patch ? element : nullptr);
    m_mapPatchStamps.clear();
    // Unknown elements from an earlier read must go, or they would mix with those of this element.
    m_mapKept.clear();
    m_docKept = QDomDocument();

    const std::vector<NodeField>& fields = schema().fields();
    bool fieldRead[FieldCount] = {};
    bool valueObjectRead = false;
    int position = 0;
    for (QDomElement child = element->firstChildElement(); !child.isNull();
         child = child.nextSiblingElement(), ++position) {
        const QString tag = child.tagName();
        bool taken = false;
        for (int f = 0; f < FieldCount; ++f) {
            const NodeField& field = fields[size_t(f)];
            const QLatin1String name(field.tag);
            if (!fieldRead[f] && (element->hasAttribute(name) || child.hasAttribute(name))) {
                field.readText(this, element->hasAttribute(name) ? element->attribute(name)
                                                                  : child.attribute(name));
            } else if (tag == name) {
                // This also runs for a field that was already read, so the last element of a tag
                // wins: two Name elements with a and b leave b.
                field.readText(this, firstText(child));
            } else {
                continue;
            }
            fieldRead[f] = true;
            taken = true;
        }
        // The element of the single value is also the value object's.
        CVmEventValue* values = getValueObject();
        // The first Value element serves twice: its text went into the value field above, and here
        // the value object reads the whole element. A failure there ends the entire read with the
        // value object's message.
        if (tag == kValue && values && !valueObjectRead) {
            values->setFullItemPath(m_sFullItemPath, kValue, -1);
            if (values->readXml(&child, tag, patch) != ZLV_S_OK) {
                m_sErrorMessage = values->GetErrorMessage();
                return ZLV_E_XML_LOAD;
            }
            m_lstWarnings += values->GetWarnings();
            valueObjectRead = true;
            taken = true;
        }
        // The deep copy belongs to m_docKept, apart from the source document. Its key counts all
        // child elements: with the children Name, Extra, Type, the unknown Extra is kept under 1.
        if (!taken)
            m_mapKept.insert(position, m_docKept.importNode(child, true).toElement());
    }

    auto warn = [&](const QString& tag) {
        m_lstWarnings.append(QStringLiteral("Warning in class '%1': tag '%2' is absent").arg(className, tag));
    };
    auto missing = [&](const QString& tag) {
        m_sErrorMessage = QStringLiteral("Error in class '%1': tag '%2' does not satisfy 'minOccurs = 1' condition")
                              .arg(className, tag);
        return ZLV_E_XML_LOAD;
    };
    if (!valueObjectRead)
        warn(kValue);
    if (!fieldRead[IsListField])
        warn(kIsList);
    if (!fieldRead[NameField])
        return missing(kName);
    if (!fieldRead[TypeField])
        return missing(kType);
    if (!fieldRead[ValueField])
        warn(kValue);
    if (!fieldRead[DataField])
        warn(kData);
    return ZLV_S_OK;
}

void CVmEventParameter::serialize(QDataStream& out)
{
    QString value = m_sValue;
    QString name = m_sName;
    // Data travels as text: it ends at the first zero byte.
    QString data = QString::fromUtf8(m_baData.constData(), int(qstrnlen(m_baData.constData(), uint(m_baData.size()))));
    out << m_nClassKind << quint32(m_nType);
    CZlvStringDataSerializer(value).serialize(out);
    CZlvStringDataSerializer(name).serialize(out);
    CZlvStringDataSerializer(data).serialize(out);
}

// The class kind must already have been read by the caller, as CVmEvent::deserialize does. What
// follows is type, value, name and data, in the order serialize writes them.
void CVmEventParameter::deserialize(QDataStream& in)
{
    cleanupClassProperties();
    quint32 type = 0;
    in >> type;
    setType(DKW::ParamFieldDataType(qint32(type)));
    // A zero length in the stream leaves these strings untouched, so they start from the values
    // just reset.
    QString value = m_sValue;
    QString name = m_sName;
    QString data;
    CZlvStringDataSerializer(value).deserialize(in);
    CZlvStringDataSerializer(name).deserialize(in);
    CZlvStringDataSerializer(data).deserialize(in);
    setValue(value);
    setName(name);
    // The string is still null if its length was 0 or its bytes did not all arrive; the data then
    // stays as the reset left it.
    if (!data.isNull())
        setData(data.toUtf8());
}
