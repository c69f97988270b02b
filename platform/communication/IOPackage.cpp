/*
 * Holds the numbered buffers of one package and converts them to and from the form the link
 * carries. A package to send starts in createInstance, is filled through setBuffer or ownedBuffer
 * and leaves through toWire; a received one enters through fromWire. Within a buffer a set view
 * wins over the owned bytes, so each setBuffer overload clears the side it does not use.
 */
#include "platform/communication/IOPackage.h"

namespace IOService {

using Relocor::IOChannel::Package;
namespace Wire = Relocor::IOChannel::Wire;

SmartPtr<IOPackage> IOPackage::createInstance(quint32 buffersCount)
{
    if (buffersCount > Wire::kMaxBuffers)
        return SmartPtr<IOPackage>();
    SmartPtr<IOPackage> p(new IOPackage);
    p->m_buffers.resize(int(buffersCount));
    return p;
}

SmartPtr<IOPackage> IOPackage::fromWire(Package&& package)
{
    SmartPtr<IOPackage> p(new IOPackage);
    p->m_id = package.id;
    p->m_responseTo = package.responseTo;
    p->m_buffers.resize(package.buffers.size());
    for (int i = 0; i < package.buffers.size(); ++i) {
        // Read before the move on the next line, after which the source array no longer holds
        // these bytes.
        p->m_buffers[i].size = quint32(package.buffers[i].size());
        p->m_buffers[i].owned = std::move(package.buffers[i]);
    }
    return p;
}

bool IOPackage::setBuffer(quint32 index, quint32 encoding, const SmartPtr<char>& data, quint32 size)
{
    // A null pointer passes only with size 0; the view then stays empty and the buffer reads as an
    // owned one without bytes.
    if (index >= buffersCount() || (!data && size > 0))
        return false;
    Buffer& b = m_buffers[int(index)];
    b.encoding = encoding;
    b.owned = QByteArray();
    b.view = data;
    b.size = size;
    return true;
}

bool IOPackage::setBuffer(quint32 index, quint32 encoding, const QByteArray& bytes)
{
    if (index >= buffersCount())
        return false;
    Buffer& b = m_buffers[int(index)];
    b.encoding = encoding;
    b.owned = bytes;
    b.view = SmartPtr<char>();
    b.size = quint32(bytes.size());
    return true;
}

bool IOPackage::getBuffer(quint32 index, quint32& encoding, SmartPtr<char>& data, quint32& size) const
{
    if (index >= buffersCount())
        return false;
    const Buffer& b = m_buffers[int(index)];
    encoding = b.encoding;
    // constData does not detach, so the pointer refers to the bytes the buffer holds and not to a
    // fresh copy.
    data = b.view ? b.view : SmartPtr<char>::NonOwning(const_cast<char*>(b.owned.constData()));
    size = b.view ? b.size : quint32(b.owned.size());
    return true;
}

QByteArray* IOPackage::ownedBuffer(quint32 index)
{
    if (index >= buffersCount() || m_buffers[int(index)].view)
        return nullptr;
    return &m_buffers[int(index)].owned;
}

void IOPackage::makeDirectResponse(const SmartPtr<IOPackage>& request)
{
    m_responseTo = request ? request->m_id : 0;
}

AgentStatus IOPackage::toWire(quint16 service, const SmartPtr<IOPackage>& self, Package* out) const
{
    Package package;
    package.service = service;
    package.responseTo = m_responseTo;
    package.buffers.reserve(m_buffers.size());
    // The result is built in a local package and moved out at the end, so a buffer refused midway
    // leaves *out as it was.
    for (const Buffer& b : m_buffers) {
        if (b.encoding != RawEncoding)
            return agentStatus(Global::ErrRequestNotSupported);
        if (b.size > Wire::FrameLimit(service))
            return agentStatus(Global::ErrPackageTooLarge);
        if (b.view) {
            package.buffers.append(QByteArray::fromRawData(b.view.get(), int(b.size)));
            package.borrowed = true;
        } else {
            package.buffers.append(b.owned);
        }
    }
    package.storage = std::make_shared<const SmartPtr<IOPackage>>(self);
    *out = std::move(package);
    return AgentStatus::Success;
}

} // namespace IOService
