// The migration client's end of a disk stream, for bench/disk-stream.sh: connects to the agent's
// main server and answers the remote disk image requests of service 1, each image kept in a sparse
// file DIR/{UUID}.img, until the connection ends. Then prints "bytes N writes N requests N".
// With --builder it is a client of the disk clone acceptor instead: it pins the server's certificate
// (SHA-256 as openssl prints it), identifies itself as the builder of disk UUID, answers requests
// that carry no UUID and leaves once the image is closed.
//   zlv-bench-rmdisink [--builder UUID FINGERPRINT] PORT LEVEL DIR [SECTOR_SIZE]

#include "common/ErrStatus.h"
#include "platform/communication/IOChannelClient.h"
#include "platform/communication/RmdiService.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

using namespace Relocor::IOChannel;
using RmdiService = Relocor::IOChannel::Rmdi::Service;

namespace {

// Requests arrive on the client's I/O thread, where Sink::Answer parses the header with Fields,
// lets Handle work on the image file and sends the reply built by Reply. The main thread only sets
// things up, identifies itself in builder mode and then waits until a disconnection, or in builder
// mode a close request, wakes it. Handlers are installed before Connect, since requests may come
// as soon as the connection stands. The counters in Sink are printed after the client has been
// disconnected.
constexpr quint32 kSuccess = Global::ErrorSuccess;
constexpr quint32 kFailed = Global::ErrorFailed;

// Little-endian fields of buffer 0, bounded by its size.
class Fields {
public:
    // Keeps a reference, not a copy, so the array must outlive the reader.
    explicit Fields(const QByteArray& bytes) : m_bytes(bytes) {}
    template <typename T> bool take(T& value)
    {
        // A field that does not fit leaves both the value and the position unchanged.
        if (m_at + int(sizeof(T)) > m_bytes.size())
            return false;
        // Copied rather than cast, as a field may lie at an unaligned offset.
        memcpy(&value, m_bytes.constData() + m_at, sizeof(T));
        m_at += int(sizeof(T));
        return true;
    }
    // Reads 16 bytes: three integers of 4, 2 and 2 bytes, then 8 single bytes. On a short buffer
    // uuid keeps its value, but the position may already have moved past the integers.
    bool takeUuid(QUuid& uuid)
    {
        quint32 a;
        quint16 b, c;
        uchar d[8];
        if (!take(a) || !take(b) || !take(c) || m_at + 8 > m_bytes.size())
            return false;
        memcpy(d, m_bytes.constData() + m_at, 8);
        m_at += 8;
        uuid = QUuid(a, b, c, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        return true;
    }

private:
    const QByteArray& m_bytes;
    int m_at = 0;
};

// Appends the raw bytes of the value, without padding, so the type of the argument decides the
// width of the field. Callers cast where the width matters.
template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

class Sink {
public:
    // A null `builderOf` serves the images that requests name; else only that one.
    Sink(const QString& dir, quint32 sectorSize, const QUuid& builderOf)
        : m_dir(dir), m_sectorSize(sectorSize), m_builderOf(builderOf)
    {
    }
    ~Sink()
    {
        // An entry can be 0 (never opened) or -1 (open failed), and neither is a descriptor to
        // close.
        for (const auto& image : m_images)
            if (image.second > 0)
                close(image.second);
    }

    // On the client's I/O thread: one request in, its reply out.
    void Answer(Package&& request, RmdiService& rmdi)
    {
        ++requests;
        Package reply;
        reply.service = RmdiService::kId;
        // Ties the reply to its request by the request's id.
        reply.responseTo = request.id;
        reply.buffers = Handle(request);
        // Only a lost connection stops the answer, and the client's disconnection ends the run.
        static_cast<void>(rmdi.SendPackage(&reply));
        // Checked after the reply is sent, because onClosed wakes the main thread, which then
        // disconnects.
        if (m_closed && onClosed)
            onClosed();
    }

    quint64 bytes = 0, writes = 0, requests = 0;
    std::function<void()> onClosed;

private:
    // Returns the buffers of the reply: the header first and, for a successful read, the data as a
    // second one.
    QVector<QByteArray> Handle(const Package& request)
    {
        // Reply code 0 stands for a request whose header could not be parsed.
        if (request.buffers.isEmpty())
            return {Reply(0, kFailed)};
        Fields f(request.buffers[0]);
        quint32 code = 0;
        QUuid uuid = m_builderOf;
        // In builder mode the UUID stays the one given at the start and the next field follows the
        // code directly.
        if (!f.take(code) || (m_builderOf.isNull() && !f.takeUuid(uuid)))
            return {Reply(0, kFailed)};
        // A reply code is the request code plus one, except for create, which is mapped by name.
        const quint32 replyCode = code == ::Rmdi::RequestCreate ? quint32(::Rmdi::ReplyCreate) : code + 1;
        // For create, a is the size in sectors; for read and write, a is the first sector and b
        // the number of sectors.
        quint64 a = 0, b = 0;
        // A reference into the map, so that OpenImage stores the descriptor for later requests.
        int& fd = m_images[uuid];   // 0 until opened
        switch (code) {
        case ::Rmdi::RequestCreate:
            // ftruncate sets the size without writing data: 2048 sectors of 512 bytes make a
            // sparse file of 1048576 bytes.
            if (!f.take(a) || !OpenImage(uuid, fd, true) || ftruncate(fd, off_t(a * m_sectorSize)))
                return {Reply(replyCode, kFailed)};
            return {Reply(replyCode, kSuccess, Params(fd))};
        case ::Rmdi::RequestOpen:
        case ::Rmdi::RequestGetParams:
            if (!OpenImage(uuid, fd, false))
                return {Reply(replyCode, kFailed)};
            return {Reply(replyCode, kSuccess, Params(fd))};
        case ::Rmdi::RequestWrite: {
            // The header and the data come in separate buffers. An image not opened yet is opened
            // here, but never created.
            if (!f.take(a) || !f.take(b) || request.buffers.size() != 2 || !OpenImage(uuid, fd, false))
                return {Reply(replyCode, kFailed)};
            const QByteArray& data = request.buffers[1];
            // The data must match the sector count: b = 8 with 512-byte sectors needs 4096 bytes,
            // and a = 2048 puts them at offset 1048576. A short write counts as a failure.
            if (quint64(data.size()) != b * m_sectorSize
                || pwrite(fd, data.constData(), size_t(data.size()), off_t(a * m_sectorSize)) != data.size())
                return {Reply(replyCode, kFailed)};
            bytes += quint64(data.size());
            ++writes;
            return {Reply(replyCode, kSuccess)};
        }
        case ::Rmdi::RequestRead: {
            if (!f.take(a) || !f.take(b) || !OpenImage(uuid, fd, false))
                return {Reply(replyCode, kFailed)};
            QByteArray data(int(b * m_sectorSize), '\0');
            // Only an error fails the request. Bytes past the end of the file stay zero from the
            // fill above.
            if (pread(fd, data.data(), size_t(data.size()), off_t(a * m_sectorSize)) < 0)
                return {Reply(replyCode, kFailed)};
            return {Reply(replyCode, kSuccess), data};
        }
        case ::Rmdi::RequestFlush:
            // Unlike read and write, a flush does not open the image, so it fails when no
            // descriptor is open.
            return {Reply(replyCode, fd > 0 && fdatasync(fd) == 0 ? kSuccess : kFailed)};
        case ::Rmdi::RequestClose:
            // Only marks the end. The descriptor stays open until the destructor or a new create
            // request closes it.
            m_closed = true;
            return {Reply(replyCode, kSuccess)};
        default:
            return {Reply(replyCode, kFailed)};
        }
    }

    // Reuses an open descriptor unless the image is to be created, which closes the old one and
    // truncates the file. After a failed open fd is -1, so the next call tries again.
    bool OpenImage(const QUuid& uuid, int& fd, bool create)
    {
        if (fd > 0 && !create)
            return true;
        if (fd > 0)
            close(fd);
        const QByteArray path = QDir(m_dir).filePath(uuid.toString() + QStringLiteral(".img")).toLocal8Bit();
        fd = open(path.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
        return fd > 0;
    }

    // Derives a disk geometry from the file size. For 1 GiB in 512-byte sectors: 2097152 sectors /
    // (16 * 63) gives 2080 cylinders, rounded down.
    QByteArray Params(int fd) const
    {
        const quint64 sectors = quint64(lseek(fd, 0, SEEK_END)) / m_sectorSize;
        const quint32 heads = 16, perTrack = 63;
        const quint64 cylinders = sectors / (heads * perTrack);
        QByteArray out;
        put(out, sectors);
        put(out, m_sectorSize);
        put(out, heads);
        put(out, cylinders);
        put(out, perTrack);
        put(out, quint8(perTrack));
        put(out, quint8(heads - 1));
        // The highest cylinder number, capped at 1023, so 2080 cylinders give 1023. The test for
        // zero keeps the unsigned subtraction from wrapping on a tiny image.
        put(out, quint64(cylinders ? qMin<quint64>(cylinders, 1024) - 1 : 0));
        return out;
    }

    // The header is 9 bytes: the code, a failure byte and the status. A payload is added only on
    // success.
    static QByteArray Reply(quint32 code, quint32 status, const QByteArray& payload = QByteArray())
    {
        QByteArray out;
        put(out, code);
        put(out, quint8(status == kSuccess ? 0 : 1));
        put(out, status);
        if (status == kSuccess)
            out += payload;
        return out;
    }

    const QString m_dir;
    const quint32 m_sectorSize;
    const QUuid m_builderOf;
    bool m_closed = false;
    std::map<QUuid, int> m_images;
};

// The acceptor's first package: this client builds the image of disk `disk`.
bool Identify(RmdiService& rmdi, const QUuid& disk)
{
    QByteArray header;
    put(header, quint32(::Rmdi::RequestIdentify));
    put(header, quint32(::Rmdi::ClientBuilder));
    // The UUID goes out field by field, in the order and widths that takeUuid reads.
    put(header, quint32(disk.data1));
    put(header, disk.data2);
    put(header, disk.data3);
    header.append(reinterpret_cast<const char*>(disk.data4), 8);
    Package request, reply;
    request.service = RmdiService::kId;
    request.buffers = {header};
    const AgentStatus sent = rmdi.SendPackageWaitResponse(&request, &reply, 10000);
    quint32 code = 0, status = 0;
    // Starts as failed, so a missing or short reply cannot pass for an acceptance.
    quint8 failed = 1;
    if (sent == Global::ErrorSuccess && !reply.buffers.isEmpty()) {
        Fields f(reply.buffers[0]);
        if (f.take(code) && f.take(failed) && f.take(status) && code == ::Rmdi::ReplyIdentify && !failed
            && status == kSuccess)
            return true;
    }
    fprintf(stderr, "identification refused: send 0x%X, reply %u/%u/0x%X\n", toErrStatus(sent), code, failed, status);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList a = app.arguments();
    QUuid builderOf;
    QByteArray pin;
    if (a.size() > 3 && a[1] == QLatin1String("--builder")) {
        builderOf = QUuid(a[2]);
        // Drops the colons before decoding: "AB:CD:01" becomes three bytes.
        pin = QByteArray::fromHex(a[3].toLatin1().replace(':', ""));
        // Removes the option and its two values, so PORT, LEVEL and DIR are a[1] to a[3] in both
        // modes.
        a.erase(a.begin() + 1, a.begin() + 4);
    }
    // The UUID and the fingerprint must come together. A malformed UUID parses as null and so ends
    // here when a fingerprint is given.
    if (a.size() < 4 || a.size() > 5 || (builderOf.isNull() != pin.isEmpty())) {
        fprintf(stderr, "usage: zlv-bench-rmdisink [--builder UUID FINGERPRINT] PORT LEVEL DIR [SECTOR_SIZE]\n");
        return 2;
    }
    // Declared before the client, so it is destroyed after it.
    Sink sink(a[3], a.size() == 5 ? a[4].toUInt() : 512, builderOf);
    Client client(_ZLV_SECURITY_LEVEL(a[2].toUInt()));
    if (!pin.isEmpty())
        client.SetPinnedFingerprint(pin);
    Service::Manager services;
    auto* rmdi = new RmdiService;
    services.RegService(SmartPtr<Service::Base>(rmdi));
    services.SetChannel(&client);
    rmdi->SetPackageHandler([&](Package&& package) { sink.Answer(std::move(package), *rmdi); });

    std::mutex mutex;
    std::condition_variable cv;
    bool gone = false;
    // May run twice, on the close and again on the disconnection; the second run changes nothing.
    const auto leave = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gone = true;
        }
        cv.notify_all();
    };
    QObject::connect(&client, &Client::sDisconnected, leave);
    // Without --builder a close request does not end the run, as other images may still be in use.
    if (!builderOf.isNull())
        sink.onClosed = leave;
    const AgentStatus res = client.Connect(QHostAddress::LocalHost, quint16(a[1].toUInt()), 10000);
    if (res != Global::ErrorSuccess) {
        fprintf(stderr, "connect failed: 0x%X\n", toErrStatus(res));
        return 1;
    }
    if (!builderOf.isNull() && !Identify(*rmdi, builderOf))
        return 1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a connection that ended before this wait began.
        cv.wait(lock, [&] { return gone; });
    }
    client.Disconnect();
    services.ResetChannel();
    printf("bytes %llu writes %llu requests %llu\n", (unsigned long long)sink.bytes, (unsigned long long)sink.writes,
           (unsigned long long)sink.requests);
    return 0;
}
