/*
 * Binds an image session to one client connection: Di makes the route from listener and handle,
 * MakeIo puts the I/O object on that route, and DiIoDetached forwards each call to the shared I/O
 * object.
 */
#include "agent/migration/RmdiClient.h"

namespace Rmdi {
namespace Client {

// The base class is initialized first and gets a copy of the route; only then is the parameter
// moved into m_route.
DiIo::DiIo(std::shared_ptr<const ClientRoute> route, const ImageParams& params)
    : ImageIo(route, params), m_route(std::move(route))
{
}

DiIoDetached::DiIoDetached(const SmartPtr<ImageIo>& io) : m_io(io)
{
    m_uiSectorSize = io->GetSectorSize();
    m_ullLastSector = io->GetLastSector();
    m_BiosMaxLocus = io->GetBiosMaxLocus();
}

AgentStatus DiIoDetached::Read(uint64_t start, void* buffer, uint64_t count)
{
    return m_io->Read(start, buffer, count);
}

AgentStatus DiIoDetached::Write(uint64_t start, const void* buffer, uint64_t count)
{
    return m_io->Write(start, buffer, count);
}

bool DiIoDetached::GetParams(DiskImageFile::DiskParameters& out)
{
    return m_io->GetParams(out);
}

bool DiIoDetached::Flush()
{
    return m_io->Flush();
}

Di::Di(const QUuid& clientUuid, const SmartPtr<IOService::IOServerInterface>& listener,
       const IOService::IOSender::Handle& client)
    : ImageSession(std::make_shared<ClientRoute>(listener, client)),
      m_clientUuid(clientUuid),
      m_listener(listener),
      m_client(client)
{
}

SmartPtr<ImageIo> Di::MakeIo(const ImageParams& params)
{
    // The static cast holds because the constructor gives ImageSession a ClientRoute; another
    // route type there would break it.
    return SmartPtr<ImageIo>(new DiIo(std::static_pointer_cast<const ClientRoute>(route()), params));
}

std::unique_ptr<DiskImageFile::CIoDiskImage> Di::MakeDetachedIo() const
{
    if (!IsOpen())
        return nullptr;
    return std::make_unique<DiIoDetached>(Io());
}

} // namespace Client
} // namespace Rmdi
