/*
 * Serves remote disk image requests by reading and writing image files in the folder the migration
 * session created. An image must be announced first; a request then names it by UUID, and one
 * mutex lets a single request run at a time. The request's first buffer is parsed for code and
 * UUID, the operation runs on the image's descriptor, and the reply is a header, followed by a
 * data buffer after a read. Storage failures are also kept in two marks for the whole keeper,
 * which last until it is cleared.
 */
#include "platform/zragent/live/ImageKeeper.h"

#include "platform/communication/RmdiPackages.h"

#include "common/Logger.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

// What a failed reply reports: the request itself is wrong, or the storage refused it.
constexpr quint32 kRequestRefused = Global::ErrorFailed;
// Reporting this status makes perform read errno, so errno must still be that of the failed call.
constexpr quint32 kStorageFailed = Global::ErrorFailedOther;

// One transfer at most: the agent moves up to 16 MiB at once, and a reply must fit in a frame of
// the channel (64 MiB).
constexpr quint64 kMaxTransferBytes = 32u << 20;

// Buffer 0 of a request on the migration channel: code u32, image UUID, payload.
constexpr int kPayloadAt = int(Rmdi::kRequestCodeSize + Rmdi::kUuidSize);

// Reads a little-endian value at any alignment. On failure neither at nor value changes.
template <typename T>
bool take(const QByteArray& bytes, int& at, T& value)
{
    if (at < 0 || at + int(sizeof(T)) > bytes.size())
        return false;
    value = qFromLittleEndian<T>(reinterpret_cast<const uchar*>(bytes.constData() + at));
    at += int(sizeof(T));
    return true;
}

// The first three fields are little-endian, the last eight bytes stand as they are: 3c 2d 1e 0f at
// the start gives the first field 0x0f1e2d3c. After a failure at may already have moved past some
// fields.
bool takeUuid(const QByteArray& bytes, int& at, QUuid& uuid)
{
    quint32 a;
    quint16 b, c;
    if (!take(bytes, at, a) || !take(bytes, at, b) || !take(bytes, at, c) || at + 8 > bytes.size())
        return false;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData() + at);
    uuid = QUuid(a, b, c, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    at += 8;
    return true;
}

template <typename T>
void put(QByteArray& out, T value)
{
    uchar bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), int(sizeof(T)));
}

// 0 marks a code that is not served; answer refuses such a request before perform sees it.
quint32 replyCodeOf(quint32 request)
{
    switch (request) {
    case Rmdi::RequestCreate: return Rmdi::ReplyCreate;
    case Rmdi::RequestOpen: return Rmdi::ReplyOpen;
    case Rmdi::RequestRead: return Rmdi::ReplyRead;
    case Rmdi::RequestWrite: return Rmdi::ReplyWrite;
    case Rmdi::RequestGetParams: return Rmdi::ReplyGetParams;
    case Rmdi::RequestFlush: return Rmdi::ReplyFlush;
    case Rmdi::RequestClose: return Rmdi::ReplyClose;
    default: return 0;
    }
}

// Code, failure flag and status take 4 + 1 + 4 = 9 bytes. The payload is dropped on failure, so a
// failed header has exactly these 9.
QByteArray replyHeader(quint32 code, quint32 status, const QByteArray& payload = QByteArray())
{
    QByteArray out;
    put<quint32>(out, code);
    put<quint8>(out, status == Global::ErrorSuccess ? 0 : 1);
    put<quint32>(out, status);
    if (status == Global::ErrorSuccess)
        out += payload;
    return out;
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; an
// interrupted call is repeated.
bool writeAll(int fd, const char* data, size_t size, off_t offset)
{
    while (size) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool readAll(int fd, char* data, size_t size, off_t offset)
{
    while (size) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {   // past the end of a file someone shortened: zeros, as a sparse tail reads
            memset(data, 0, size);
            return true;
        }
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

} // namespace

// A device can run out of space below a file system that still has room (a thin volume, a disk
// image whose host storage filled): that is its failure, not a full destination. A file system
// with less room than one transfer counts as full.
bool ImageKeeper::fileSystemFull(int fd) const
{
    // The caller still records and logs the errno of the failed operation, which the calls below
    // could overwrite.
    const int error = errno;
    struct statvfs fs;
    // Without a descriptor, as when the file could not be made, the folder's path is asked
    // instead.
    const bool known = fd >= 0 ? ::fstatvfs(fd, &fs) == 0 : ::statvfs(m_created.folder().c_str(), &fs) == 0;
    errno = error;
    // An unknown amount of room counts as full. With 4096-byte blocks, 8191 free blocks are full
    // and 8192, exactly 32 MiB, are not.
    return !known || quint64(fs.f_bavail) * fs.f_frsize < kMaxTransferBytes;
}

ImageKeeper::~ImageKeeper()
{
    clear();
}

void ImageKeeper::announce(const QUuid& uuid, const std::string& name, quint32 sectorSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty name marks an entry just made here, so announcing an image again updates it but
    // keeps its place in the order. The name must not be empty, and the sector size must not be 0,
    // since later requests divide by it.
    Image& image = m_images[uuid];
    if (image.name.empty())
        m_order.push_back(uuid);
    image.name = name;
    image.sectorSize = sectorSize;
}

// Closes the descriptors but leaves the files, whose removal belongs to CreatedData. Later
// requests are refused until their images are announced again.
void ImageKeeper::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outOfSpace = false;
    m_storageError = 0;
    for (auto& entry : m_images)
        if (entry.second.fd >= 0)
            ::close(entry.second.fd);
    m_images.clear();
    m_order.clear();
}

std::vector<std::string> ImageKeeper::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const QUuid& uuid : m_order)
        out.push_back(m_images.at(uuid).name);
    return out;
}

QVector<QByteArray> ImageKeeper::answer(const QVector<QByteArray>& request)
{
    // value(0) gives an empty array for a request without buffers, which the parsing below then
    // refuses.
    const QByteArray header = request.value(0);
    int at = 0;
    quint32 code = 0;
    QUuid uuid;
    if (!take(header, at, code) || !takeUuid(header, at, uuid))
        return {replyHeader(0, kRequestRefused)};
    // Held through the whole operation, file access included, since perform works on the map's
    // entry by reference.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_images.find(uuid);
    if (it == m_images.end() || !replyCodeOf(code)) {
        log_release("", kCategory, 0, "Error: Remote disk image request %u for the unknown image %s refused", code,
                    qUtf8Printable(uuid.toString()));
        return {replyHeader(replyCodeOf(code), kRequestRefused)};
    }
    return perform(code, it->second, header, kPayloadAt, request);
}

QVector<QByteArray> ImageKeeper::perform(quint32 code, Image& image, const QByteArray& header, int at,
                                         const QVector<QByteArray>& request)
{
    const quint32 reply = replyCodeOf(code);
    // Must be called before anything else can change errno. A refused request leaves both marks
    // alone; an exceeded quota always counts as out of space, ENOSPC only when the file system
    // itself is full.
    const auto failed = [&](quint32 status, const char* what) {
        if (status == kStorageFailed && (errno == EDQUOT || (errno == ENOSPC && fileSystemFull(image.fd)))) {
            m_outOfSpace = true;
        } else if (status == kStorageFailed) {
            // The exchange succeeds only while the mark is 0, so the first storage error is kept
            // and later ones do not replace it.
            int none = 0;
            m_storageError.compare_exchange_strong(none, errno);
        }
        log_release("", kCategory, 0, "Error: Image '%s': %s (%s)", image.name.c_str(), what,
                    status == kStorageFailed ? strerror(errno) : "request refused");
        return QVector<QByteArray>{replyHeader(reply, status)};
    };
    // After a failed sync the system may drop the unwritten data and let the next sync succeed.
    // The error is therefore repeated for these requests until a new Create, though Close still
    // gives up the descriptor.
    if (image.lost && (code == Rmdi::RequestRead || code == Rmdi::RequestWrite || code == Rmdi::RequestFlush ||
                       code == Rmdi::RequestClose)) {
        if (code == Rmdi::RequestClose && image.fd >= 0) {
            ::close(image.fd);
            image.fd = -1;
        }
        errno = image.lost;
        return failed(kStorageFailed, "lost written data at an earlier flush");
    }
    switch (code) {
    case Rmdi::RequestCreate: {
        quint64 sectors = 0;
        // The limit keeps the size in bytes within a signed 64-bit offset: with 512-byte sectors,
        // at most 18014398509481983 sectors.
        if (!take(header, at, sectors) || !sectors || sectors > quint64(INT64_MAX) / image.sectorSize)
            return failed(kRequestRefused, "no valid size to create");
        // createFile refuses an existing name, so a file already made here and closed since is
        // reopened instead.
        if (image.fd < 0)
            image.fd = image.created ? m_created.openCreated(image.name) : m_created.createFile(image.name);
        if (image.fd < 0)
            return failed(kStorageFailed, "cannot be created");
        // Set before sizing, so that a Create repeated after a failed ftruncate reopens the file.
        image.created = true;
        // Truncating to 0 below discards the old content, so an earlier loss no longer matters.
        image.lost = 0;
        // Sparse: what the agent never writes takes no space and reads as zeros.
        if (::ftruncate(image.fd, 0) != 0 || ::ftruncate(image.fd, off_t(sectors * image.sectorSize)) != 0)
            return failed(kStorageFailed, "cannot be sized");
        return {replyHeader(reply, Global::ErrorSuccess, params(image))};
    }
    case Rmdi::RequestOpen:
        if (image.fd < 0 && image.created)
            image.fd = m_created.openCreated(image.name);
        if (image.fd < 0)
            return failed(kStorageFailed, "cannot be opened");
        return {replyHeader(reply, Global::ErrorSuccess, params(image))};
    case Rmdi::RequestGetParams:
        if (image.fd < 0)
            return failed(kRequestRefused, "is not open");
        return {replyHeader(reply, Global::ErrorSuccess, params(image))};
    case Rmdi::RequestRead:
    case Rmdi::RequestWrite: {
        quint64 start = 0, count = 0;
        if (image.fd < 0)
            return failed(kRequestRefused, "is not open");
        struct stat st;
        if (!take(header, at, start) || !take(header, at, count) || fstat(image.fd, &st) != 0)
            return failed(kRequestRefused, "transfer without a range");
        const quint64 sectors = quint64(st.st_size) / image.sectorSize;
        // The order matters: once count is within the image, neither sectors - count nor the
        // product can wrap. In an image of 100 sectors, 10 sectors from 90 pass and from 91 are
        // refused. With 512-byte sectors one transfer moves at most 65536.
        if (count > sectors || start > sectors - count || count * image.sectorSize > kMaxTransferBytes)
            return failed(kRequestRefused, "transfer outside the image");
        const size_t bytes = size_t(count * image.sectorSize);
        const off_t offset = off_t(start * image.sectorSize);
        if (code == Rmdi::RequestWrite) {
            // The data must match the range exactly; even a write of 0 sectors needs its second,
            // empty buffer.
            if (request.size() != 2 || size_t(request[1].size()) != bytes)
                return failed(kRequestRefused, "write without its data");
            if (!writeAll(image.fd, request[1].constData(), bytes, offset))
                return failed(kStorageFailed, "write failed");
            return {replyHeader(reply, Global::ErrorSuccess)};
        }
        // May start uninitialized, because readAll fills every byte whenever it succeeds.
        QByteArray data(int(bytes), Qt::Uninitialized);
        if (!readAll(image.fd, data.data(), bytes, offset))
            return failed(kStorageFailed, "read failed");
        return {replyHeader(reply, Global::ErrorSuccess), data};
    }
    case Rmdi::RequestFlush:
        if (image.fd < 0)
            return failed(kRequestRefused, "is not open");
        if (::fdatasync(image.fd) != 0) {
            // Remembered so that a later flush or close cannot report success for data that is
            // gone.
            image.lost = errno;
            return failed(kStorageFailed, "flush failed");
        }
        return {replyHeader(reply, Global::ErrorSuccess)};
    case Rmdi::RequestClose: {
        // Closing alone does not put data on the storage, hence the sync. An image that is not
        // open counts as synced, so a repeated Close succeeds.
        const bool synced = image.fd < 0 || ::fsync(image.fd) == 0;
        if (!synced)
            image.lost = errno;
        if (image.fd >= 0)
            ::close(image.fd);
        image.fd = -1;
        if (!synced) {
            // The close above may have changed errno, which failed reads.
            errno = image.lost;
            return failed(kStorageFailed, "close failed");
        }
        return {replyHeader(reply, Global::ErrorSuccess)};
    }
    }
    // Each code that has a reply code returns from its case above.
    return {replyHeader(reply, kRequestRefused)};
}

// Size, sector size and a geometry of 16 heads and 63 sectors per track.
QByteArray ImageKeeper::params(const Image& image) const
{
    struct stat st;
    // An image without an open descriptor is described with 0 sectors.
    const quint64 sectors = image.fd >= 0 && fstat(image.fd, &st) == 0 ? quint64(st.st_size) / image.sectorSize : 0;
    const quint32 heads = 16, perTrack = 63;
    // Rounded down, so a tail below one cylinder of 16 * 63 = 1008 sectors is not counted: 2097152
    // sectors give 2080 cylinders and leave 512 sectors over.
    const quint64 cylinders = sectors / (heads * perTrack);
    QByteArray out;
    put<quint64>(out, sectors);
    put<quint32>(out, image.sectorSize);
    put<quint32>(out, heads);
    put<quint64>(out, cylinders);
    put<quint32>(out, perTrack);
    // From here on come the highest sector, head and cylinder numbers. Sectors count from 1, so
    // theirs is 63; heads count from 0, so theirs is 15.
    put<quint8>(out, quint8(perTrack));
    put<quint8>(out, quint8(heads - 1));
    // Capped at 1023: 2080 cylinders give 1023, 500 give 499. The test for 0 keeps the subtraction
    // from wrapping.
    put<quint64>(out, cylinders ? qMin<quint64>(cylinders, 1024) - 1 : 0);
    return out;
}

} // namespace zrv
