#pragma once
// The wire form between the PC/SC proxy and its clients: a 12-byte header in host byte order,
// then the payload. The proxy and the client are always on one host.

#include <stdint.h>

struct ZlvPCSCHeader {
    uint32_t magic;   // kPcscMagic
    uint32_t length;  // payload bytes
    uint32_t type;    // PcscMessageType
};
static_assert(sizeof(ZlvPCSCHeader) == 12, "12-byte header");

const uint32_t kPcscMagic = 0x451FB845;
// The largest payload either side accepts: reader lists, ATRs and extended APDUs fit well within.
const uint32_t kPcscMaxPayload = 64 * 1024;

enum PcscMessageType : uint32_t {
    PCSC_STATUS = 1,         // proxy: a 4-byte PcscStatus
    PCSC_LIST_READERS = 2,   // client: no payload
    PCSC_READER_LIST = 3,    // proxy: NUL-ended names and one more NUL
    PCSC_CONNECT = 4,        // client: the reader name and its NUL
    PCSC_CONNECT_REPLY = 5,  // proxy: the card's ATR
    PCSC_TRANSMIT = 6,       // client: command bytes
    PCSC_TRANSMIT_REPLY = 7, // proxy: response bytes
};

enum PcscStatus : uint32_t {
    PCSC_STATUS_NO_CONNECTION = 3,  // the reader or card could not be connected
    PCSC_STATUS_CARD_ERROR = 4,     // the transmission failed
};
