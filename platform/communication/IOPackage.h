#pragma once
// A package as the services see it: numbered buffers, each with its encoding type, that either own
// their bytes or point at the sender's memory without owning it. Buffer 0 of a remote disk image
// package holds its control header (RmdiPackages.h); data buffers follow.

#include "platform/communication/Frame.h"

#include "common/SmartPtr.h"

#include <QMetaType>

namespace IOService {

class IOPackage {
public:
    // Encoding type of a buffer: raw bytes, the only one the wire carries.
    enum Encoding : quint32 { RawEncoding = 0 };

    // A package of `buffersCount` empty buffers, or an empty pointer above the wire's limit.
    static SmartPtr<IOPackage> createInstance(quint32 buffersCount);
    // A received package; its buffers own their bytes.
    static SmartPtr<IOPackage> fromWire(Relocor::IOChannel::Package&& package);

    quint32 buffersCount() const { return quint32(m_buffers.size()); }
    // Buffer `index` refers to `size` bytes at `data` without copying them. A non-owning pointer's
    // memory must stay until the package has been sent (the send's job is settled).
    bool setBuffer(quint32 index, quint32 encoding, const SmartPtr<char>& data, quint32 size);
    // Buffer `index` owns `bytes`.
    bool setBuffer(quint32 index, quint32 encoding, const QByteArray& bytes);
    // The buffer's encoding, a non-owning pointer to its bytes (valid while the package lives and
    // the buffer is not set anew) and its size; false for an index out of range.
    bool getBuffer(quint32 index, quint32& encoding, SmartPtr<char>& data, quint32& size) const;
    // The bytes of an owned buffer, to fill in place; null for a borrowed one or out of range.
    QByteArray* ownedBuffer(quint32 index);

    // This package answers `request` (it carries the request's id on the wire).
    void makeDirectResponse(const SmartPtr<IOPackage>& request);
    quint64 id() const { return m_id; }
    quint64 responseTo() const { return m_responseTo; }

    // The wire form for sending on `service`. Borrowed buffers stay borrowed; the package itself
    // (`self`) is kept by the link until the frame is settled, so owned bytes live long enough.
    // ErrPackageTooLarge for a buffer above the frame limit, ErrRequestNotSupported for an
    // encoding the wire does not carry.
    AgentStatus toWire(quint16 service, const SmartPtr<IOPackage>& self, Relocor::IOChannel::Package* out) const;
    void setId(quint64 id) { m_id = id; }

private:
    struct Buffer {
        quint32 encoding = RawEncoding;
        QByteArray owned;       // owned bytes, or empty
        SmartPtr<char> view;    // borrowed bytes, or empty
        quint32 size = 0;
    };

    QVector<Buffer> m_buffers;
    quint64 m_id = 0;
    quint64 m_responseTo = 0;
};

} // namespace IOService

Q_DECLARE_METATYPE(SmartPtr<IOService::IOPackage>)
