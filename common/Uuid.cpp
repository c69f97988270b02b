#include "common/Uuid.h"

#include <QDataStream>

#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Gregorian reform (15 October 1582) to the Unix epoch, in 100 ns units.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ull;

const char kHexDigits[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDashIndex(size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// The 36-character form: dashes at 8, 13, 18 and 23, hex digits elsewhere.
bool isCanonical(const char* s)
{
    for (size_t i = 0; i < 36; ++i) {
        if (isDashIndex(i) ? s[i] != '-' : hexValue(s[i]) < 0)
            return false;
    }
    return true;
}

void storeBigEndian(unsigned char* out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = (unsigned char)(value & 0xFF);
}

uint32_t loadBigEndian(const unsigned char* in, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | in[i];
    return v;
}

// Process-wide generator state. One lock: concurrent first calls must neither open the device
// twice nor hand out the same clock state.
class UuidGenerator {
public:
    static UuidGenerator& instance()
    {
        static UuidGenerator g;
        return g;
    }

    void generate(unsigned char* out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd == kNotTried)
            openSource();
        if (m_fd >= 0) {
            randomBytes(out, 16);
            out[6] = (unsigned char)((out[6] & 0x0F) | 0x40);
            out[8] = (unsigned char)((out[8] & 0x3F) | 0x80);
        } else {
            timeBased(out);
        }
    }

private:
    static constexpr int kNotTried = -2;
    static constexpr int kMaxFailedReads = 18;
    static constexpr unsigned kMaxAdjustment = 10;

    void openSource()
    {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        m_fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            m_fd = open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            m_fd = -1;
        srand((unsigned(getpid()) << 16) ^ unsigned(getuid()) ^ unsigned(tv.tv_sec) ^ unsigned(tv.tv_usec));
    }

    static void stirRand()
    {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        for (long i = (tv.tv_sec ^ tv.tv_usec) & 0x1F; i > 0; --i)
            rand();
    }

    static unsigned char randByte() { return (unsigned char)((rand() >> 7) & 0xFF); }

    // Bytes from the device, mixed with rand() so they stay random when the device gives up.
    void randomBytes(unsigned char* buf, size_t n)
    {
        stirRand();
        memset(buf, 0, n);
        if (m_fd >= 0) {
            size_t got = 0;
            int failed = 0;
            while (got < n) {
                const ssize_t r = read(m_fd, buf + got, n - got);
                if (r <= 0) {
                    if (++failed >= kMaxFailedReads)
                        break;
                    continue;
                }
                failed = 0;
                got += size_t(r);
            }
        }
        for (size_t i = 0; i < n; ++i)
            buf[i] ^= randByte();
    }

    bool nodeFromInterfaces()
    {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        char buf[1024];
        struct ifconf ifc;
        ifc.ifc_len = sizeof buf;
        ifc.ifc_buf = buf;
        bool found = false;
        if (ioctl(s, SIOCGIFCONF, &ifc) == 0) {
            const int count = ifc.ifc_len / int(sizeof(struct ifreq));
            for (int i = 0; i < count && !found; ++i) {
                struct ifreq req;
                memcpy(&req, buf + size_t(i) * sizeof(struct ifreq), sizeof req);
                if (ioctl(s, SIOCGIFHWADDR, &req) != 0)
                    continue;
                const unsigned char* mac = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
                if (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) {
                    memcpy(m_node, mac, 6);
                    found = true;
                }
            }
        }
        close(s);
        return found;
    }

    static bool earlier(const struct timeval& a, const struct timeval& b)
    {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
    }

    void timeBased(unsigned char* out)
    {
        if (!m_haveNode) {
            if (!nodeFromInterfaces()) {
                randomBytes(m_node, 6);
                m_node[0] |= 0x01;  // multicast bit: never a real interface address
            }
            m_haveNode = true;
        }
        if (!m_haveClock) {
            unsigned char seq[2];
            randomBytes(seq, 2);
            m_clockSeq = ((unsigned(seq[0]) << 8) | seq[1]) & 0x3FFF;
            gettimeofday(&m_last, nullptr);
            m_last.tv_sec -= 1;
            m_haveClock = true;
        }
        for (;;) {
            struct timeval now;
            gettimeofday(&now, nullptr);
            if (earlier(now, m_last)) {
                m_clockSeq = (m_clockSeq + 1) & 0x3FFF;
            } else if (now.tv_sec == m_last.tv_sec && now.tv_usec == m_last.tv_usec) {
                if (m_adjustment >= kMaxAdjustment)
                    continue;
                ++m_adjustment;
                break;
            }
            m_adjustment = 0;
            m_last = now;
            break;
        }
        const uint64_t stamp = uint64_t(m_last.tv_usec) * 10 + m_adjustment +
                               uint64_t(m_last.tv_sec) * 10000000ull + kGregorianOffset;
        storeBigEndian(out, stamp & 0xFFFFFFFFu, 4);
        storeBigEndian(out + 4, (stamp >> 32) & 0xFFFF, 2);
        storeBigEndian(out + 6, ((stamp >> 48) & 0x0FFF) | 0x1000, 2);
        storeBigEndian(out + 8, m_clockSeq | 0x8000, 2);
        // The interface address never leaves the process unchanged.
        for (int i = 0; i < 6; ++i)
            out[10 + i] = (unsigned char)(m_node[i] ^ randByte());
    }

    std::mutex m_mutex;
    int m_fd = kNotTried;
    unsigned char m_node[6] = {};
    bool m_haveNode = false;
    bool m_haveClock = false;
    struct timeval m_last = {};
    unsigned m_clockSeq = 0;
    unsigned m_adjustment = 0;
};

// Mask of toMaskedHex, fixed for this build.
const unsigned char kMask[16] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x72, 0x4d, 0xb8,
                                 0x27, 0xc3, 0x19, 0x8e, 0x64, 0xd5, 0xa0, 0x3b};

}  // namespace

ZlvUuid::ZlvUuid()
{
    memset(m_bytes, 0, sizeof m_bytes);
}

ZlvUuid::ZlvUuid(const char* text) : ZlvUuid()
{
    if (text)
        parseText(text, strlen(text));
}

void ZlvUuid::parseText(const char* text, size_t length)
{
    memset(m_bytes, 0, sizeof m_bytes);
    char canonical[37];
    if (length == 36) {
        memcpy(canonical, text, 36);
    } else if (length == 38) {
        memcpy(canonical, text + 1, 36);  // the delimiters are not checked
    } else if (length == 32) {
        char hex[33];
        memcpy(hex, text, 32);
        hex[32] = '\0';
        insertDashes(hex, canonical);
    } else {
        return;
    }
    canonical[36] = '\0';
    if (!isCanonical(canonical))
        return;
    size_t byte = 0;
    for (size_t i = 0; i < 36; i += 2) {
        if (isDashIndex(i))
            ++i;
        m_bytes[byte++] = (unsigned char)(hexValue(canonical[i]) << 4 | hexValue(canonical[i + 1]));
    }
}

bool ZlvUuid::isNull() const
{
    for (unsigned char b : m_bytes)
        if (b)
            return false;
    return true;
}

void ZlvUuid::generate(unsigned char* out)
{
    UuidGenerator::instance().generate(out);
}

std::string ZlvUuid::toString(bool withoutBraces) const
{
    std::string s;
    s.reserve(38);
    if (!withoutBraces)
        s += '{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += kHexDigits[m_bytes[i] >> 4];
        s += kHexDigits[m_bytes[i] & 0x0F];
    }
    if (!withoutBraces)
        s += '}';
    return s;
}

int ZlvUuid::compare(const ZlvUuid& a, const ZlvUuid& b)
{
    const int r = memcmp(a.m_bytes, b.m_bytes, sizeof a.m_bytes);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool ZlvUuid::insertDashes(const char* hex32, char out[37])
{
    if (strlen(hex32) != 32)
        return false;
    size_t o = 0;
    for (size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out[o++] = '-';
        out[o++] = hex32[i];
    }
    out[36] = '\0';
    return true;
}

Uuid::Uuid(const QString& text)
{
    const QByteArray latin1 = text.toLatin1();
    parseText(latin1.constData(), size_t(latin1.size()));
}

Uuid::Uuid(const char* text) : ZlvUuid(text) {}

Uuid::Uuid(uint32_t data1, uint16_t data2, uint16_t data3, const unsigned char data4[8])
{
    storeBigEndian(m_bytes, data1, 4);
    storeBigEndian(m_bytes + 4, data2, 2);
    storeBigEndian(m_bytes + 6, data3, 2);
    memcpy(m_bytes + 8, data4, 8);
}

Uuid Uuid::fromGuid(const _ZLV_GUID& guid)
{
    return Uuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4);
}

_ZLV_GUID Uuid::toGuid() const
{
    _ZLV_GUID g;
    g.Data1 = loadBigEndian(m_bytes, 4);
    g.Data2 = uint16_t(loadBigEndian(m_bytes + 4, 2));
    g.Data3 = uint16_t(loadBigEndian(m_bytes + 6, 2));
    memcpy(g.Data4, m_bytes + 8, 8);
    return g;
}

Uuid Uuid::createUuid()
{
    Uuid u;
    generate(u.m_bytes);
    return u;
}

Uuid Uuid::fromZlvUuid(const ZlvUuid& value)
{
    Uuid u;
    memcpy(u.m_bytes, value.data(), sizeof u.m_bytes);
    return u;
}

QString Uuid::toString() const
{
    return QString::fromLatin1(ZlvUuid::toString(false).c_str());
}

QString Uuid::toStringWithoutBraces() const
{
    return QString::fromLatin1(ZlvUuid::toString(true).c_str());
}

bool Uuid::isUuid(const QString& text)
{
    const int n = text.size();
    if (n != 36 && n != 38)
        return false;
    const int first = n == 38 ? 1 : 0;
    char canonical[37];
    for (int i = 0; i < 36; ++i) {
        const ushort c = text.at(first + i).unicode();
        if (c > 0x7F)
            return false;
        canonical[i] = char(c);
    }
    canonical[36] = '\0';
    return isCanonical(canonical);
}

bool Uuid::parse(const QString& text, Uuid& out)
{
    const Uuid parsed(text);
    if (parsed.isNull())
        return false;
    out = parsed;
    return true;
}

uint32_t Uuid::toQxid(const QString& text)
{
    Uuid u;
    if (!parse(text, u))
        return 0;
    const uint32_t le = uint32_t(u.m_bytes[0]) | uint32_t(u.m_bytes[1]) << 8 | uint32_t(u.m_bytes[2]) << 16 |
                        uint32_t(u.m_bytes[3]) << 24;
    return (le & ~0x80000000u) | 0x40000000u;
}

QString Uuid::toMaskedHex(const QString& text)
{
    if (!isUuid(text))
        return QString();
    const Uuid u(text);
    QString out;
    out.reserve(32);
    for (int i = 0; i < 16; ++i) {
        const unsigned char b = u.m_bytes[i] ^ kMask[i];
        out += QLatin1Char(kHexDigits[b >> 4]);
        out += QLatin1Char(kHexDigits[b & 0x0F]);
    }
    return out;
}

QDataStream& operator<<(QDataStream& stream, const Uuid& uuid)
{
    stream.writeRawData(reinterpret_cast<const char*>(uuid.data()), 16);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Uuid& uuid)
{
    unsigned char bytes[16];
    if (stream.readRawData(reinterpret_cast<char*>(bytes), 16) == 16)
        memcpy(uuid.data(), bytes, 16);
    return stream;
}
