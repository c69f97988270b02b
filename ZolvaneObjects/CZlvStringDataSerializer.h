#pragma once
// Serializer of one string bound to the caller's QString, which must outlive it.
// Stream form: a 32-bit byte count, then that many bytes of UTF-8 (none for the empty string).

#include "ZolvaneObjects/CZlvDataSerializer.h"

#include <QString>

class CZlvStringDataSerializer : public CZlvDataSerializer {
public:
    explicit CZlvStringDataSerializer(QString& value);

    void serialize(QDataStream& out) override;
    // A count of 0 leaves the string as it was; a short read is logged and leaves it too.
    void deserialize(QDataStream& in) override;

private:
    QString& m_value;
};
