/*
 * Carries XML commands as the first buffer of a package, in both directions. Outgoing text is
 * encoded and sent to a given link or the current client; incoming bytes are decoded strictly and
 * emitted as a signal, or logged and dropped.
 */
#include "platform/communication/XmlCmdService.h"

#include "common/Logger.h"

#include <QTextCodec>

namespace Relocor {
namespace IOChannel {
namespace XmlCmd {

Service::Service()
{
    // Registered under the full name the signal's signature uses, so that a queued connection can
    // find the type.
    qRegisterMetaType<LinkRef>("Relocor::IOChannel::LinkRef");
}

AgentStatus Service::SendCommand(const QString& command, const LinkRef& to)
{
    Package package;
    package.service = kId;
    package.buffers.append(command.toUtf8());
    const AgentStatus res = to.IsSet() ? to.Send(&package) : Send(&package);
    if (res == Global::ErrPackageTooLarge)
        ZLV_LOG(0, "IOChannel", "XML command of %d bytes not sent: above the frame limit", package.buffers[0].size());
    return res;
}

void Service::OnPackage(Package&& package, const LinkRef& from)
{
    if (package.buffers.isEmpty()) {
        ZLV_LOG(0, "IOChannel", "XML command package %llu dropped: no buffer", (unsigned long long)package.id);
        return;
    }
    const QByteArray& utf8 = package.buffers[0];
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = QTextCodec::codecForMib(106)->toUnicode(utf8.constData(), utf8.size(), &state);
    // 106 is the MIB number of UTF-8. invalidChars counts malformed bytes, remainingChars a
    // sequence cut off at the end: a text ending in a lone 0xC3 is dropped.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        ZLV_LOG(0, "IOChannel", "XML command package %llu dropped: not UTF-8", (unsigned long long)package.id);
        return;
    }
    emit sCommandReceived(text, from);
}

} // namespace XmlCmd
} // namespace IOChannel
} // namespace Relocor
