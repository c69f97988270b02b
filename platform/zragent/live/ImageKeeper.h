#pragma once
// The migration client's images on the migration channel: answers the agent's remote disk image
// requests (docs/ioc-protocol.md, section 6: create, open, read, write, parameters, flush, close)
// for the images the session announced, each a sparse plain image (the file is the disk) in the
// destination folder. Requests arrive on the connection's I/O thread, one at a time.

#include "platform/zragent/live/CreatedData.h"

#include <QByteArray>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace zrv {

class ImageKeeper {
public:
    explicit ImageKeeper(CreatedData& created) : m_created(created) {}
    ~ImageKeeper();
    ImageKeeper(const ImageKeeper&) = delete;
    ImageKeeper& operator=(const ImageKeeper&) = delete;

    // The image that requests name by `uuid`: the file `name` in the destination folder, of
    // `sectorSize`-byte sectors. Announcing an image again keeps its file.
    void announce(const QUuid& uuid, const std::string& name, quint32 sectorSize);
    // Every image closed and forgotten (their files stay).
    void clear();
    // File names of the announced images, in the order of their UUIDs' announcement.
    std::vector<std::string> names() const;

    // The reply's buffers to one request package's buffers.
    QVector<QByteArray> answer(const QVector<QByteArray>& request);
    // An image could not be sized or written as the destination's file system was full.
    bool ranOutOfSpace() const { return m_outOfSpace; }
    // errno of the first other failure of the destination's storage (an I/O error, a file system
    // gone read-only, ENOSPC from a device below a file system that had room); 0 when there was none.
    int storageError() const { return m_storageError; }

private:
    struct Image {
        std::string name;
        quint32 sectorSize = 512;
        int fd = -1;
        bool created = false;
        // errno of the first flush or close that failed. Writes acknowledged before it may never
        // reach the disk, and later syncs of the file no longer say so: every request on the data
        // fails from then on, until a create starts the image again.
        int lost = 0;
    };

    QVector<QByteArray> perform(quint32 code, Image& image, const QByteArray& header, int at,
                                const QVector<QByteArray>& request);
    QByteArray params(const Image& image) const;
    // Whether the file system holding the image (or the destination folder, fd -1) lacks room;
    // keeps errno.
    bool fileSystemFull(int fd) const;

    CreatedData& m_created;
    mutable std::mutex m_mutex;
    std::map<QUuid, Image> m_images;
    std::vector<QUuid> m_order;
    std::atomic<bool> m_outOfSpace{false};
    std::atomic<int> m_storageError{0};
};

} // namespace zrv
