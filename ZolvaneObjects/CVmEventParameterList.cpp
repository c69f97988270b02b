/*
 * Gives an event parameter a list of strings, which deserialize collects first and then hands to
 * the value object in one call. Strings read before a stream ended early are kept.
 */
#include "ZolvaneObjects/CVmEventParameterList.h"

#include "ZolvaneObjects/CZlvStringDataSerializer.h"

#include <QDataStream>

CVmEventParameterList::CVmEventParameterList()
{
    CustomInit();
}

CVmEventParameterList::CVmEventParameterList(DKW::ParamFieldDataType type, const QStringList& values,
                                             const QString& name)
    : CVmEventParameter(type, QString(), name)
{
    // During the base constructor virtual calls stay in the base class, so the list flag and kind
    // have to be set here.
    CustomInit();
    if (CVmEventValue* object = getValueObject())
        object->setListItem(values);
}

void CVmEventParameterList::CustomInit()
{
    setIsList(true);
    m_nClassKind = ListKind;
}

void CVmEventParameterList::serialize(QDataStream& out)
{
    CVmEventParameter::serialize(out);
    QStringList values = getListItems();
    out << qint32(values.size());
    for (QString& value : values)
        CZlvStringDataSerializer(value).serialize(out);
}

void CVmEventParameterList::deserialize(QDataStream& in)
{
    CVmEventParameter::deserialize(in);
    // The base read resets the parameter first, so the list state is set again here.
    CustomInit();
    qint32 count = 0;
    in >> count;
    QStringList values;
    // The count is not trusted: every string takes at least its four-byte length from the
    // stream, so the loop ends with the stream.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        // Each entry needs a fresh string: a zero length leaves its target unchanged and would
        // otherwise repeat the previous entry.
        QString value;
        CZlvStringDataSerializer(value).deserialize(in);
        if (in.status() != QDataStream::Ok)
            break;
        values.append(value);
    }
    if (CVmEventValue* object = getValueObject())
        object->setListItem(values);
}
