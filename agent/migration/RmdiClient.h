#pragma once
// A migration client connected to the remote-disk-image acceptor, as the reader or the builder of
// one image named by its UUID. Every operation sends one request on the client's connection and
// blocks until the reply, or until the connection ends (0x8105000).

#include "agent/migration/IDiskImageBuilder.h"
#include "agent/migration/IDiskImageReader.h"
#include "platform/communication/RmdiImage.h"

#include <QMetaType>
#include <QUuid>

namespace Rmdi {

class Acceptor;

namespace Client {

// The opened image: its parameters from the last create, open or get-parameters reply.
class DiIo : public ImageIo {
public:
    DiIo(std::shared_ptr<const ClientRoute> route, const ImageParams& params);

    const SmartPtr<IOService::IOServerInterface>& GetListener() const { return m_route->listener(); }
    const IOService::IOSender::Handle& GetClientHandle() const { return m_route->client(); }

private:
    const std::shared_ptr<const ClientRoute> m_route;
};

// What CreateIo hands out: sector size, last sector and BIOS locus as they were when it was made,
// and the shared DiIo, which lives as long as the last handle and still works after Close.
class DiIoDetached : public DiskImageFile::CIoDiskImage {
public:
    explicit DiIoDetached(const SmartPtr<ImageIo>& io);

    AgentStatus Read(uint64_t start, void* buffer, uint64_t count) override;
    AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) override;
    bool GetParams(DiskImageFile::DiskParameters& out) override;
    bool Flush() override;

private:
    SmartPtr<ImageIo> m_io;
};

// One connected client. The image is open exactly while an I/O object is held; destroying the
// client sends nothing.
class Di : protected ImageSession {
public:
    virtual quint32 GetClientType() const = 0;
    const QUuid& GetClientUuid() const { return m_clientUuid; }
    const SmartPtr<IOService::IOServerInterface>& GetListener() const { return m_listener; }
    const IOService::IOSender::Handle& GetClientHandle() const { return m_client; }

protected:
    Di(const QUuid& clientUuid, const SmartPtr<IOService::IOServerInterface>& listener,
       const IOService::IOSender::Handle& client);
    SmartPtr<ImageIo> MakeIo(const ImageParams& params) override;
    // A detached handle on the open image; null while closed.
    std::unique_ptr<DiskImageFile::CIoDiskImage> MakeDetachedIo() const;

private:
    const QUuid m_clientUuid;
    const SmartPtr<IOService::IOServerInterface> m_listener;
    const IOService::IOSender::Handle m_client;
};

class DiReader : public Di, public DiskImageFile::IDiskImageReader {
public:
    quint32 GetClientType() const override { return ClientReader; }
    // 0x810400D while open.
    AgentStatus Open() override { return OpenImage(); }
    std::unique_ptr<DiskImageFile::CIoDiskImage> CreateIo() override { return MakeDetachedIo(); }
    AgentStatus Close() override { return CloseImage(); }

private:
    friend class ::Rmdi::Acceptor;
    using Di::Di;
};

class DiBuilder : public Di, public DiskImageFile::IDiskImageBuilder {
public:
    quint32 GetClientType() const override { return ClientBuilder; }
    // Creates the image of `size` (sent as given) and opens it; 0x810400D while open.
    AgentStatus Create(uint64_t size) override { return CreateImage(size); }
    std::unique_ptr<DiskImageFile::CIoDiskImage> CreateIo() override { return MakeDetachedIo(); }
    AgentStatus Close() override { return CloseImage(); }

private:
    friend class ::Rmdi::Acceptor;
    using Di::Di;
};

} // namespace Client
} // namespace Rmdi

Q_DECLARE_METATYPE(SmartPtr<Rmdi::Client::DiReader>)
Q_DECLARE_METATYPE(SmartPtr<Rmdi::Client::DiBuilder>)
