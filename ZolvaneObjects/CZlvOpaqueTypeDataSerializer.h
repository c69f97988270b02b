#pragma once
// Serializer of one 32-bit integer bound to the caller's variable, which must outlive it.

#include "ZolvaneObjects/CZlvDataSerializer.h"

#include <QDataStream>

template <typename T>
class CZlvOpaqueTypeDataSerializer : public CZlvDataSerializer {
    static_assert(sizeof(T) == 4, "travels as a 32-bit integer");

public:
    explicit CZlvOpaqueTypeDataSerializer(T& value) : m_value(value) {}

    void serialize(QDataStream& out) override { out << m_value; }
    void deserialize(QDataStream& in) override { in >> m_value; }

private:
    T& m_value;
};
