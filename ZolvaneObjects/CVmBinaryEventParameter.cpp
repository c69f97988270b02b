/*
 * Keeps an event parameter's raw bytes in an array with one open buffer device over it. Every
 * constructor runs setUpDevice, which ties the device to this object's own array, and the streams
 * from getDataStream then work on that device. In the binary form a 32-bit size and the bytes
 * follow the base parameter's fields.
 */
#include "ZolvaneObjects/CVmBinaryEventParameter.h"

#include "common/Logger.h"

#include <QDataStream>

namespace {
// A damaged length can announce up to 2 GiB: the data grows only as the stream delivers.
constexpr int kChunk = 64 * 1024;
}

CVmBinaryEventParameter::CVmBinaryEventParameter()
{
    setUpDevice();
}

CVmBinaryEventParameter::CVmBinaryEventParameter(const QString& name)
    : CVmEventParameter(DKW::ParamFieldDataType(0), QLatin1String(""), name)
{
    setUpDevice();
}

// The bytes are copied but the device is not: the copy opens its own, which starts at position 0.
CVmBinaryEventParameter::CVmBinaryEventParameter(const CVmBinaryEventParameter& other)
    : CVmEventParameter(other), m_data(other.m_data)
{
    setUpDevice();
}

CVmBinaryEventParameter::~CVmBinaryEventParameter()
{
    m_device.close();
}

void CVmBinaryEventParameter::setUpDevice()
{
    m_nClassKind = BinaryKind;
    // QBuffer refuses a new buffer while it is open, so the array has to be set before open.
    m_device.setBuffer(&m_data);
    m_device.open(QIODevice::ReadWrite);
}

void CVmBinaryEventParameter::CustomInit()
{
    m_nClassKind = BinaryKind;
}

SmartPtr<QDataStream> CVmBinaryEventParameter::getDataStream(bool reset)
{
    if (reset)
        m_device.reset();
    auto* stream = new QDataStream(&m_device);
    stream->setVersion(QDataStream::Qt_4_0);
    return SmartPtr<QDataStream>(stream);
}

void CVmBinaryEventParameter::serialize(QDataStream& out)
{
    CVmEventParameter::serialize(out);
    const qint32 size = m_data.size();
    out << size;
    const int written = size ? out.writeRawData(m_data.constData(), size) : 0;
    if (written != size)
        ZLV_LOG(0, "zlv_xml_model",
                "Couldn't to completely write binary event param data. Sent data size: %d actually was written: %d",
                size, written);
}

void CVmBinaryEventParameter::deserialize(QDataStream& in)
{
    m_data.clear();
    m_device.seek(0);
    CVmEventParameter::deserialize(in);
    m_nClassKind = BinaryKind;
    qint32 length = 0;
    in >> length;
    if (length == 0)
        return;
    int got = 0;
    // A negative length skips the loop and is logged below with 0 bytes read. A length of 100000
    // is read as 65536 and then 34464 bytes.
    while (length > 0 && got < length) {
        const int want = qMin(kChunk, length - got);
        m_data.resize(got + want);
        const int r = in.readRawData(m_data.data() + got, want);
        got += qMax(r, 0);
        if (r < want)
            break;
    }
    // Only the bytes that arrived are kept.
    m_data.resize(got);
    // The next stream on the device has to start at the first loaded byte.
    m_device.seek(0);
    if (got != length)
        ZLV_LOG(0, "zlv_xml_model",
                "Couldn't to completely read binary event param  data. Requested data size: %d actually was read: %d",
                length, got);
}
