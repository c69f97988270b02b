/*
 * Carries requests for a client's disk image over the current migration link and hands on the
 * packages that answer no waiting request. GetRmdiRB fixes the link and the image's UUID in a
 * route, and the ReaderBuilder and the I/O objects it makes send through that route. A route keeps
 * its link for life, so a new connection needs a new ReaderBuilder.
 */
#include "platform/communication/RmdiService.h"

#include "common/Logger.h"

namespace Relocor {
namespace IOChannel {
namespace Rmdi {

namespace {

// The migration channel is shared by every image of the client: requests name theirs.
class ChannelRoute : public ::Rmdi::Route {
public:
    ChannelRoute(std::shared_ptr<Link> link, const QUuid& image) : m_link(std::move(link)), m_image(image) {}

    ::Rmdi::RqsHdr Begin(quint32 code, quint32 dataBuffers, SmartPtr<IOService::IOPackage>& request) const override
    {
        ::Rmdi::RqsHdr header = ::Rmdi::CreateRqstPkg(dataBuffers, request);
        // A false header means no package was made; it goes back as it is for the caller to test.
        // Otherwise the UUID is appended here, before the caller can add a field, which keeps it
        // first after the code.
        if (header) {
            header.setCode(code);
            header.appendUuid(m_image);
        }
        return header;
    }

    ::Rmdi::Sent Post(const SmartPtr<IOService::IOPackage>& request, IOService::IOSendJob::Handle& job) const override
    {
        Package wire;
        const AgentStatus built = request->toWire(Service::kId, request, &wire);
        // A package that failed to build is not posted: its build status takes the place of the
        // link's.
        return ::Rmdi::Sent::Of(built == Global::ErrorSuccess ? m_link->Post(&wire, true, &job) : built);
    }

    // The client went away: the migration item reports the session's disconnect, which its owner
    // resumes from once the client is back.
    AgentStatus NoAnswerStatus(::Rmdi::Sent unanswered) const override
    {
        return unanswered.Transport() == Global::ErrMigrationDisconnected ? unanswered.Transport()
                                                                           : agentStatus(Global::ErrRmdiNoAnswer);
    }

private:
    const std::shared_ptr<Link> m_link;
    const QUuid m_image;
};

} // namespace

::Rmdi::ImageIo* ReaderBuilder::GetIo()
{
    return IsOpen() ? new ::Rmdi::ImageIo(route(), Io()->Params()) : nullptr;
}

AgentStatus Service::GetRmdiRB(const Uuid& image, std::unique_ptr<ReaderBuilder>& holder)
{
    std::shared_ptr<Link> link = CurrentLink();
    if (!link) {
        ZLV_LOG(0, "Rmdi", "ERROR: No client to reach remote disk image %s", qUtf8Printable(image.toString()));
        return agentStatus(Global::ErrRmdiNoAnswer);
    }
    const _ZLV_GUID guid = image.toGuid();
    const QUuid id(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                   guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    holder.reset(new ReaderBuilder(std::make_shared<ChannelRoute>(std::move(link), id)));
    return AgentStatus::Success;
}

void Service::SetPackageHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_handler = std::move(handler);
}

void Service::OnPackage(Package&& package, const LinkRef&)
{
    // The handler runs under the mutex, so once SetPackageHandler returns, the previous handler is
    // no longer running. A handler must not call SetPackageHandler itself, which would lock the
    // same mutex again.
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_handler)
        m_handler(std::move(package));
    else if (package.responseTo)
        // The answer to a request given up without waiting (a posted flush, say).
        ZLV_LOG(3, "IOChannel", "Answer %llu to remote disk image request %llu dropped: nobody waits for it",
                (unsigned long long)package.id, (unsigned long long)package.responseTo);
    else
        ZLV_LOG(1, "IOChannel", "Remote disk image package %llu dropped: nobody serves it", (unsigned long long)package.id);
}

} // namespace Rmdi
} // namespace IOChannel
} // namespace Relocor
