#pragma once
// A value that can write itself to a QDataStream and read itself back. Byte order and stream
// version are the stream's own settings.

class QDataStream;

class CZlvDataSerializer {
public:
    virtual ~CZlvDataSerializer() = default;
    virtual void serialize(QDataStream& out) = 0;
    virtual void deserialize(QDataStream& in) = 0;
};
