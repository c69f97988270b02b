#pragma once
// One fuzz input through the image keeper: a few remote disk image requests for the one image it
// keeps, in a private folder made once. Input: per request a code byte, a payload length byte, that
// many payload bytes, a data length (u16, little-endian) and that many data bytes. Every reply
// must be one header of at least 9 bytes (exactly 9 when failed), with a data buffer only after a
// successful read, of the length the read asked for.
// Shared by the fuzzer and the test that replays its findings.

#include "platform/zragent/live/ImageKeeper.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

inline void fuzzImageKeeperInput(const uint8_t* data, size_t size)
{
    static const QUuid image = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    // A private parent folder, removed when the process ends; the images' folder is made anew
    // for every input and removed after it.
    static const std::string parent = [] {
        char folder[] = "/tmp/zlv-keeper-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        static std::string made(folder);
        atexit([] { rmdir(made.c_str()); });
        return made;
    }();
    std::unique_ptr<zrv::CreatedData> created(new zrv::CreatedData);
    if (created->createFolder(parent + "/images") != Global::ErrorSuccess)
        std::abort();
    struct Cleanup {
        zrv::CreatedData& created;
        zrv::ImageKeeper& keeper;
        ~Cleanup()
        {
            keeper.clear();
            created.removeAll();
        }
    };
    zrv::ImageKeeper keeper(*created);
    const Cleanup cleanup{*created, keeper};
    keeper.announce(image, "disk.hdd", 512);
    size_t at = 0;
    for (int request = 0; request < 8 && at + 2 <= size; ++request) {
        const quint32 code = data[at];
        const size_t payload = data[at + 1];
        at += 2;
        if (at + payload + 2 > size)
            break;
        QByteArray header(20, '\0');
        qToLittleEndian<quint32>(code, reinterpret_cast<uchar*>(header.data()));
        const QByteArray uuid = image.toRfc4122();
        // Field order: u32, u16, u16 little-endian, then the last 8 bytes.
        qToLittleEndian<quint32>(qFromBigEndian<quint32>(uuid.constData()), reinterpret_cast<uchar*>(header.data()) + 4);
        qToLittleEndian<quint16>(qFromBigEndian<quint16>(uuid.constData() + 4), reinterpret_cast<uchar*>(header.data()) + 8);
        qToLittleEndian<quint16>(qFromBigEndian<quint16>(uuid.constData() + 6), reinterpret_cast<uchar*>(header.data()) + 10);
        memcpy(header.data() + 12, uuid.constData() + 8, 8);
        header.append(reinterpret_cast<const char*>(data + at), int(payload));
        at += payload;
        const size_t length = qFromLittleEndian<quint16>(data + at);
        at += 2;
        QVector<QByteArray> buffers{header};
        if (length && at + length <= size) {
            buffers.append(QByteArray(reinterpret_cast<const char*>(data + at), int(length)));
            at += length;
        }
        const QVector<QByteArray> reply = keeper.answer(buffers);
        if (reply.isEmpty() || reply.size() > 2 || reply[0].size() < 9)
            std::abort();
        const bool failed = reply[0][4] != 0;
        if (failed && (reply[0].size() != 9 || reply.size() != 1))
            std::abort();
        if (reply.size() == 2) {
            quint64 count = 0;
            if (code != 4 || failed || payload < 16)
                std::abort();
            count = qFromLittleEndian<quint64>(header.constData() + 28);
            if (quint64(reply[1].size()) != count * 512)
                std::abort();
        }
    }
}
