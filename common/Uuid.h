#pragma once
// 16-byte UUID values (RFC 4122 byte order) and their text, GUID and stream forms.

#include <QString>

#include <stdint.h>
#include <string>

class QDataStream;

// A GUID in host byte order.
struct _ZLV_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    unsigned char Data4[8];
};

class ZlvUuid {
public:
    ZlvUuid();
    // Accepts the 36-character form, 38 characters with any delimiters, or 32 hex digits;
    // anything else, or a null pointer, gives the null UUID.
    explicit ZlvUuid(const char* text);

    bool isNull() const;
    // Writes a new UUID: version 4 from the random device, else version 1 (time-based).
    static void generate(unsigned char* out);
    std::string toString(bool withoutBraces) const;
    // -1, 0 or 1; the order of the 16 bytes.
    static int compare(const ZlvUuid& a, const ZlvUuid& b);
    // Turns 32 hex digits into the 36-character form; false when `hex32` is not 32 characters long.
    static bool insertDashes(const char* hex32, char out[37]);

    const unsigned char* data() const { return m_bytes; }
    unsigned char* data() { return m_bytes; }

    bool operator==(const ZlvUuid& o) const { return compare(*this, o) == 0; }
    bool operator!=(const ZlvUuid& o) const { return compare(*this, o) != 0; }
    bool operator<(const ZlvUuid& o) const { return compare(*this, o) < 0; }

protected:
    void parseText(const char* text, size_t length);

    unsigned char m_bytes[16];
};

class Uuid : public ZlvUuid {
public:
    Uuid() = default;
    // The text as Latin-1; a character outside it makes the text unparsable.
    explicit Uuid(const QString& text);
    explicit Uuid(const char* text);
    Uuid(uint32_t data1, uint16_t data2, uint16_t data3, const unsigned char data4[8]);

    static Uuid fromGuid(const _ZLV_GUID& guid);
    _ZLV_GUID toGuid() const;
    static Uuid createUuid();
    static Uuid fromZlvUuid(const ZlvUuid& value);

    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case; the 8-bit form stays reachable too.
    QString toString() const;
    using ZlvUuid::toString;
    QString toStringWithoutBraces() const;

    // Only the 36-character form, or 38 characters with any delimiters; not the 32-digit form.
    static bool isUuid(const QString& text);
    // False, and `out` untouched, for a bad text or the null UUID.
    static bool parse(const QString& text, Uuid& out);
    // Bytes 0-3 little-endian with bit 31 cleared and bit 30 set; 0 when the text is no UUID.
    static uint32_t toQxid(const QString& text);
    // The 16 bytes masked with a build constant, as 32 lower-case hex digits; null for a bad text.
    static QString toMaskedHex(const QString& text);
};

QDataStream& operator<<(QDataStream& stream, const Uuid& uuid);
QDataStream& operator>>(QDataStream& stream, Uuid& uuid);
