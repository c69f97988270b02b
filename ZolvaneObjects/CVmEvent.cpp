/*
 * Builds events from XML text, from single values, from another event or from a binary stream, and
 * finds their parameters by name. The parameters sit in a list inside a container node:
 * parameters() makes a lost container again, while findParameters() only looks and may return
 * null. The binary form holds the event's fields, then a count and the parameters; serialize and
 * deserialize must keep the same field order, since nothing in the stream names the fields.
 */
#include "ZolvaneObjects/CVmEvent.h"

#include "ZolvaneObjects/CVmBinaryEventParameter.h"
#include "ZolvaneObjects/CVmEventParameterList.h"
#include "ZolvaneObjects/CZlvStringDataSerializer.h"
#include "common/Logger.h"

#include <QDataStream>

namespace {

// The string is taken by value because the serializer binds to a non-const QString, which the
// getters' results need not offer.
void writeString(QDataStream& out, QString value)
{
    CZlvStringDataSerializer(value).serialize(out);
}

// A zero length keeps the current value.
QString readString(QDataStream& in, QString value)
{
    CZlvStringDataSerializer(value).deserialize(in);
    return value;
}

qint32 readWord(QDataStream& in)
{
    // The word stays 0 when the stream runs out, so a caller that must tell this from a real 0
    // checks the stream's status.
    qint32 word = 0;
    in >> word;
    return word;
}

} // namespace

CVmEvent::CVmEvent() : QEvent(kEventType) {}

CVmEvent::CVmEvent(const QString& xml) : QEvent(kEventType)
{
    fromString(xml, false);
}

CVmEvent::CVmEvent(_ZLV_EVENT_TYPE type, const QString& issuerId, _ZLV_EVENT_ISSUER_TYPE issuerType,
                   ZLV_RESULT code, DKW::VmEventRespOption needResponse, const QString& source,
                   DKW::VmEventLevel level)
    : QEvent(kEventType)
{
    setEventType(type);
    setEventIssuerId(issuerId);
    setEventIssuerType(issuerType);
    setEventCode(code);
    setEventNeedResponse(needResponse);
    setEventSource(source);
    setEventLevel(level);
}

CVmEvent::CVmEvent(const CVmEvent* other) : QEvent(kEventType)
{
    if (!other)
        return;
    fromString(other->toString(false, false), false);
    // Taken over after fromString, so that the copy reports the source's parse state and not that
    // of the parse just made.
    m_nLoadResult = other->m_nLoadResult;
    m_nParseResult = other->m_nParseResult;
    m_sParserError = other->m_sParserError;
    m_nErrorLine = other->m_nErrorLine;
    m_nErrorColumn = other->m_nErrorColumn;

    // The text carries every parameter as a plain one; list and binary parameters are copied
    // as what they are, so their binary forms survive, under the id the text gave them.
    QList<CVmEventParameter*>& own = parameters();
    const QList<CVmEventParameter*>* source = other->findParameters();
    // The two lists are paired by position; the smaller size is the limit in case the text gave a
    // different number of parameters.
    for (int i = 0, n = source ? qMin(own.size(), source->size()) : 0; i < n; ++i) {
        const CVmEventParameter* original = source->at(i);
        if (!original || (!dynamic_cast<const CVmBinaryEventParameter*>(original)
                          && !dynamic_cast<const CVmEventParameterList*>(original)))
            continue;
        // The id is taken before the plain parameter is deleted, and the copy goes into the same
        // slot, so order and ids stay as parsed.
        const int id = own.at(i)->getItemId();
        auto* copy = static_cast<CVmEventParameter*>(CVmEventParameter::copyItem(original));
        copy->setItemId(id);
        delete own.at(i);
        own[i] = copy;
    }
}

CVmEvent::~CVmEvent() = default;

QList<CVmEventParameter*>& CVmEvent::parameters()
{
    // The container is made again if document operations took it away.
    if (!getEventParameters())
        InitLists();
    return getEventParameters()->m_lstEventParameter;
}

const QList<CVmEventParameter*>* CVmEvent::findParameters() const
{
    const CVmEventParameters* container = getEventParameters();
    return container ? &container->m_lstEventParameter : nullptr;
}

void CVmEvent::addEventParameter(CVmEventParameter* parameter)
{
    // The name lookups and serialize use each entry without a null check, so null has to be kept
    // out here.
    if (!parameter) {
        ZLV_ASSERT(parameter, "zlv_xml_model");
        return;
    }
    parameters().append(parameter);
}

CVmEventParameter* CVmEvent::getEventParameter(const QString& name) const
{
    return getEventParameter(name, 0);
}

CVmEventParameter* CVmEvent::getEventParameter(const QString& name, int index) const
{
    const QList<CVmEventParameter*>* list = findParameters();
    if (!list || index < 0)
        return nullptr;
    for (CVmEventParameter* parameter : *list) {
        // The index goes down only on a name match, because the name is tested first. With index 1
        // the first match lowers it to 0 and the second match is returned.
        if (parameter->getName() == name && index-- == 0)
            return parameter;
    }
    return nullptr;
}

int CVmEvent::getEventParametersCount(const QString& name) const
{
    const QList<CVmEventParameter*>* list = findParameters();
    int count = 0;
    for (int i = 0, n = list ? list->size() : 0; i < n; ++i)
        count += list->at(i)->getName() == name;
    return count;
}

void CVmEvent::cleanupClassProperties()
{
    if (CVmEventParameters* container = getEventParameters()) {
        container->ClearLists();
        container->InitLists();
        container->setDefaults(nullptr);
    } else {
        InitLists();
    }
    setDefaults(nullptr);
}

void CVmEvent::serialize(QDataStream& out)
{
    out << quint32(getEventType()) << quint32(getEventIssuerType());
    writeString(out, getEventIssuerId());
    out << quint32(getEventLevel()) << quint32(getEventCode()) << quint32(getEventNeedResponse());
    writeString(out, getEventSource());
    writeString(out, getEventInitialRequestId());
    const QList<CVmEventParameter*>* list = findParameters();
    // An event without a container writes a count of 0 and reads back as one without parameters.
    const int count = list ? list->size() : 0;
    out << qint32(count);
    for (int i = 0; i < count; ++i)
        list->at(i)->serialize(out);
}

void CVmEvent::deserialize(QDataStream& in)
{
    // The reset must come first: a zero-length string in the stream keeps the current value, which
    // would otherwise be text from the previous content.
    cleanupClassProperties();
    setEventType(_ZLV_EVENT_TYPE(readWord(in)));
    setEventIssuerType(_ZLV_EVENT_ISSUER_TYPE(readWord(in)));
    setEventIssuerId(readString(in, getEventIssuerId()));
    setEventLevel(DKW::VmEventLevel(readWord(in)));
    setEventCode(ZLV_RESULT(readWord(in)));
    setEventNeedResponse(DKW::VmEventRespOption(readWord(in)));
    setEventSource(readString(in, getEventSource()));
    setEventInitialRequestId(readString(in, getEventInitialRequestId()));
    const qint32 count = readWord(in);

    QList<CVmEventParameter*>& list = parameters();
    // The count is not trusted: every entry takes at least its class kind from the stream, so
    // the loop ends with the stream.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        // This is the class kind that each parameter's serialize writes first. It is consumed here
        // to choose the class, so the parameter's own deserialize starts at the type.
        const quint32 kind = quint32(readWord(in));
        if (in.status() != QDataStream::Ok)
            break;
        CVmEventParameter* parameter = nullptr;
        switch (kind) {
        case CVmEventParameter::PlainKind:
            parameter = new CVmEventParameter();
            break;
        case CVmEventParameter::ListKind:
            parameter = new CVmEventParameterList();
            break;
        case CVmEventParameter::BinaryKind:
            parameter = new CVmBinaryEventParameter();
            break;
        default:
            ZLV_LOG(0, "zlv_xml_model", "Unknown event parameter class type: %u", kind);
            continue;
        }
        parameter->deserialize(in);
        // A parameter that the stream cuts short is still kept, with what was read of it.
        list.append(parameter);
    }
}
