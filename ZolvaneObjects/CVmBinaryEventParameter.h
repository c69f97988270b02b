#pragma once
// An event parameter that carries raw bytes. Its users write and read the bytes through data
// streams on one device that stays open on them; the bytes travel only in the binary form.

#include "ZolvaneObjects/CVmEventParameter.h"
#include "common/SmartPtr.h"

#include <QBuffer>
#include <QByteArray>

class QDataStream;

class CVmBinaryEventParameter : public CVmEventParameter {
public:
    CVmBinaryEventParameter();
    explicit CVmBinaryEventParameter(const QString& name);
    CVmBinaryEventParameter(const CVmBinaryEventParameter& other);
    CVmBinaryEventParameter& operator=(const CVmBinaryEventParameter&) = delete;
    ~CVmBinaryEventParameter() override;

    // The bytes themselves, as the device reads and writes them.
    QByteArray& getByteArray() { return m_data; }
    // A stream (version Qt_4_0, big-endian) on the shared device; every stream handed out shares
    // its position. A stream must not outlive the parameter.
    SmartPtr<QDataStream> getDataStream(bool reset);

    void serialize(QDataStream& out) override;
    void deserialize(QDataStream& in) override;
    // A reset keeps the binary kind, so the binary form stays readable.
    void CustomInit() override;

private:
    void setUpDevice();

    QByteArray m_data;
    QBuffer m_device;
};
